/*
 * Answers a COM host's two questions to an in-process module: whether it can be unloaded, which
 * rests on the lock count alone, and which factory serves a CLSID, created on first request and
 * then kept in its class table entry.
 */
#include <frame/inproc_server.h>

#include <atomic>
#include <mutex>

namespace frame {

HRESULT can_unload_now(Module& module) { return module.lock_count() == 0 ? S_OK : S_FALSE; }

HRESULT get_class_object(Module& module, REFCLSID clsid, REFIID riid, void** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  for (ClassEntry* e = module.classes(); e->clsid != nullptr; ++e) {
    if (*e->clsid != clsid) continue;
    std::atomic_ref<IUnknown*> cached(e->factory);
    IUnknown* factory = cached.load(std::memory_order_acquire);
    if (factory == nullptr) {
      std::lock_guard guard(module.class_table_lock());
      // Another thread may have stored the factory while this one waited for the lock.
      factory = cached.load(std::memory_order_acquire);
      if (factory == nullptr) {
        HRESULT hr = e->create_factory(e->create_instance, IID_IUnknown, reinterpret_cast<void**>(&factory));
        if (FAILED(hr)) return hr;
        cached.store(factory, std::memory_order_release);
      }
    }
    return factory->QueryInterface(riid, result);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace frame
