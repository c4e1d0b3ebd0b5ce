// ZuloquentPS's entry points: each hands the tables to the platform's NDR engine.
#include <innkeep/module.h>

#include "zuloquent_ps.h"

namespace {

HMODULE this_module = nullptr;

// Saved once, when the library is loaded. (A Linux library gets no thread attach or detach
// notifications to turn off.)
__attribute__((constructor)) void process_attach() { this_module = ModuleHandleFromAddress(&this_module); }

}  // namespace

#define ZULOQUENT_PS_EXPORT extern "C" __attribute__((visibility("default")))

ZULOQUENT_PS_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return NdrDllGetClassObject(clsid, riid, object, zuloquent_ps::file_list, zuloquent_ps::proxy_stub_clsid(),
                              &zuloquent_ps::factory);
}

ZULOQUENT_PS_EXPORT HRESULT DllCanUnloadNow() { return NdrDllCanUnloadNow(&zuloquent_ps::factory); }

ZULOQUENT_PS_EXPORT void GetProxyDllInfo(const ProxyFileInfo* const** files, const CLSID** clsid) {
  *files = zuloquent_ps::file_list;
  *clsid = zuloquent_ps::proxy_stub_clsid();
}

ZULOQUENT_PS_EXPORT HRESULT DllRegisterServer() {
  return NdrDllRegisterProxy(this_module, zuloquent_ps::file_list, zuloquent_ps::proxy_stub_clsid());
}

ZULOQUENT_PS_EXPORT HRESULT DllUnregisterServer() {
  return NdrDllUnregisterProxy(this_module, zuloquent_ps::file_list, zuloquent_ps::proxy_stub_clsid());
}
