// A proxy/stub library's factory: its CStdPSFactoryBuffer record, which the platform gives a
// vtable of its own and counts, making interpreted proxies and stubs of the interfaces its
// records list.
#include <innkeep/entry_guard.h>
#include <innkeep/task_memory.h>

#include <atomic>

#include "ndr_objects.h"
#include "ndr_plan.h"

namespace innkeep::rpc {
namespace {

CStdPSFactoryBuffer& record_of(IPSFactoryBuffer* self) { return *reinterpret_cast<CStdPSFactoryBuffer*>(self); }
std::atomic_ref<LONG> count_of(IPSFactoryBuffer* self) { return std::atomic_ref<LONG>(record_of(self).RefCount); }

HRESULT STDMETHODCALLTYPE factory_query(IPSFactoryBuffer* self, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IPSFactoryBuffer) return E_NOINTERFACE;
  *object = self;
  count_of(self).fetch_add(1);
  return S_OK;
}
ULONG STDMETHODCALLTYPE factory_add_ref(IPSFactoryBuffer* self) { return count_of(self).fetch_add(1) + 1; }
ULONG STDMETHODCALLTYPE factory_release(IPSFactoryBuffer* self) { return count_of(self).fetch_sub(1) - 1; }

// The interface among the factory's records; an asynchronous one is served through its
// synchronous twin's calls, so it has no proxy or stub of its own here.
HRESULT served(IPSFactoryBuffer* self, REFIID riid, proxy_file_entry& entry) {
  auto found = find_interface(record_of(self).pProxyFileList, riid);
  if (!found || found->asynchronous()) return E_NOINTERFACE;
  const IID* const* delegated = found->file->pDelegatedIIDs;
  if (delegated && delegated[found->index])
    throw ndr_format_error("an interface that delegates to a base interface's proxy");
  entry = *found;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE factory_create_proxy(IPSFactoryBuffer* self, IUnknown* outer, REFIID riid,
                                               IRpcProxyBuffer** proxy, void** object) {
  return guarded([&]() -> HRESULT {
    if (!proxy || !object) return E_POINTER;
    *proxy = nullptr;
    *object = nullptr;
    proxy_file_entry entry;
    if (HRESULT hr = served(self, riid, entry); FAILED(hr)) return hr;
    return make_ndr_proxy(entry, outer, self, proxy, object);
  });
}

HRESULT STDMETHODCALLTYPE factory_create_stub(IPSFactoryBuffer* self, REFIID riid, IUnknown* server,
                                              IRpcStubBuffer** stub) {
  return guarded([&]() -> HRESULT {
    if (!stub) return E_POINTER;
    *stub = nullptr;
    proxy_file_entry entry;
    if (HRESULT hr = served(self, riid, entry); FAILED(hr)) return hr;
    return make_ndr_stub(entry, server, self, stub);
  });
}

// In IPSFactoryBuffer's slot order.
struct factory_vtable {
  decltype(&factory_query) query;
  decltype(&factory_add_ref) add_ref;
  decltype(&factory_release) release;
  decltype(&factory_create_proxy) create_proxy;
  decltype(&factory_create_stub) create_stub;
};
const factory_vtable kFactoryVtable{factory_query, factory_add_ref, factory_release, factory_create_proxy,
                                    factory_create_stub};

}  // namespace
}  // namespace innkeep::rpc

using namespace innkeep;
using namespace innkeep::rpc;

HRESULT NdrDllGetClassObject(REFCLSID clsid, REFIID riid, void** object, const ProxyFileInfo* const* files,
                             const CLSID* proxy_stub_clsid, CStdPSFactoryBuffer* factory) {
  return guarded([&]() -> HRESULT {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!files || !factory) return E_INVALIDARG;
    if (!proxy_stub_clsid || clsid != *proxy_stub_clsid) return CLASS_E_CLASSNOTAVAILABLE;
    // Set alike by every caller, so a race between first callers writes the same words.
    std::atomic_ref<const ProxyFileInfo* const*>(factory->pProxyFileList).store(files);
    std::atomic_ref<const void*>(factory->lpVtbl).store(&kFactoryVtable);
    return factory_query(reinterpret_cast<IPSFactoryBuffer*>(factory), riid, object);
  });
}

HRESULT NdrDllCanUnloadNow(CStdPSFactoryBuffer* factory) {
  if (!factory) return E_INVALIDARG;
  return std::atomic_ref<LONG>(factory->RefCount).load() == 0 ? S_OK : S_FALSE;
}

void* NdrOleAllocate(size_t size) { return CoTaskMemAlloc(size); }
void NdrOleFree(void* memory) { CoTaskMemFree(memory); }
