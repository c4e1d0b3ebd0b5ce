/*
 * Keeps one process-wide table of classes and uses it in two ways: register_builtin_classes writes
 * its entries to the registry under this library's own path, and DllGetClassObject finds an entry
 * by class id and hands out its class object. Entries come in through add_builtin_class. Both
 * users walk a copy taken under the lock, so creators and registry calls run without it.
 */
#include <innkeep/builtin_classes.h>
#include <innkeep/com_object.h>
#include <innkeep/entry_guard.h>
#include <innkeep/module.h>
#include <innkeep/registry_key.h>
#include <innkeep/registry_transaction.h>

#include <algorithm>
#include <mutex>
#include <new>

namespace innkeep {
namespace {

// Built on first use, as the table is, so add_builtin_class can run from another file's static
// initializer whatever order those run in.
std::mutex& table_lock() {
  static std::mutex lock;
  return lock;
}

std::vector<BuiltinClass>& table() {
  static std::vector<BuiltinClass> classes;
  return classes;
}

// The class object of a built-in class: stateless apart from its reference count.
class BuiltinFactory final : public ComObject<IClassFactory> {
 public:
  explicit BuiltinFactory(BuiltinCreator create) : create_(create) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    return innkeep::guarded([&]() -> HRESULT {
      if (object == nullptr) return E_POINTER;
      *object = nullptr;
      if (outer != nullptr) return CLASS_E_NOAGGREGATION;
      return create_(riid, object);
    });
  }
  // There is no count to keep: DllCanUnloadNow answers S_FALSE whatever happens here.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  BuiltinCreator create_;
};

// The first failing step's status is returned and the later steps are skipped. Keys already
// written are not removed here; the caller's transaction covers them.
LONG register_one(const BuiltinClass& builtin, const std::string& path) {
  std::string class_key = "CLSID\\" + guid_to_string(*builtin.clsid);
  RegistryKey key, server;
  LONG status = RegistryKey::create(HKEY_CLASSES_ROOT, class_key, KEY_ALL_ACCESS, key);
  if (status == ERROR_SUCCESS) status = key.set_text("", builtin.description);
  if (status == ERROR_SUCCESS) status = RegistryKey::create(key, "InprocServer32", KEY_ALL_ACCESS, server);
  if (status == ERROR_SUCCESS) status = server.set_text("", path);
  if (status == ERROR_SUCCESS) status = server.set_text("ThreadingModel", builtin.threading_model);
  // The link back from an interface to the class that marshals it: the interface's
  // ProxyStubClsid32 key holds this class's id.
  if (status == ERROR_SUCCESS && builtin.proxy_stub_of) {
    RegistryKey proxy_stub;
    status = RegistryKey::create(HKEY_CLASSES_ROOT,
                                 "Interface\\" + guid_to_string(*builtin.proxy_stub_of) + "\\ProxyStubClsid32",
                                 KEY_ALL_ACCESS, proxy_stub);
    if (status == ERROR_SUCCESS) status = proxy_stub.set_text("", guid_to_string(*builtin.clsid));
  }
  return status;
}

}  // namespace

bool add_builtin_class(const BuiltinClass& builtin) {
  std::lock_guard guard(table_lock());
  table().push_back(builtin);
  return true;
}

std::vector<BuiltinClass> builtin_classes() {
  std::lock_guard guard(table_lock());
  return table();
}

std::string platform_library_path() {
  char buffer[4096];
  // Looking up this function's own address gives the module that contains it, which need not be
  // the executable.
  DWORD length = GetModuleFileNameA(ModuleHandleFromAddress(reinterpret_cast<const void*>(&platform_library_path)),
                                    buffer, sizeof buffer);
  return std::string(buffer, length);
}

HRESULT register_builtin_classes() {
  std::string path = platform_library_path();
  RegistryTransaction transaction;  // every class or none
  LONG status = transaction.status();
  for (const BuiltinClass& builtin : builtin_classes()) {
    // After a failure the remaining classes are passed over and the commit is not reached.
    if (status == ERROR_SUCCESS) status = register_one(builtin, path);
  }
  if (status == ERROR_SUCCESS) status = transaction.commit();
  // Success stays S_OK, while a Win32 error such as 5 becomes 0x80070005.
  return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

}  // namespace innkeep

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return innkeep::guarded([&]() -> HRESULT {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    for (const innkeep::BuiltinClass& builtin : innkeep::builtin_classes()) {
      if (*builtin.clsid != clsid) continue;
      // Stateless classes: the class's object may serve as its class object.
      if (riid != IID_IUnknown && riid != IID_IClassFactory) return builtin.create(riid, object);
      auto* factory = new (std::nothrow) innkeep::BuiltinFactory(builtin.create);
      if (factory == nullptr) return E_OUTOFMEMORY;
      HRESULT hr = factory->QueryInterface(riid, object);
      // Drops the reference the factory was made with. After a successful QueryInterface the
      // caller's reference keeps it alive; after a failed one this destroys it.
      factory->Release();
      return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  });
}

HRESULT DllCanUnloadNow() { return S_FALSE; }
