// The NDR engine's test library as a module: the exports of a proxy/stub library over the test
// tables, for the tests that reach it through the registry as marshaling does.
#include <innkeep/module.h>

#include "ndr_test_ps.h"

namespace {
HMODULE this_module = nullptr;
__attribute__((constructor)) void process_attach() { this_module = ModuleHandleFromAddress(&this_module); }
}  // namespace

#define TEST_PS_EXPORT extern "C" __attribute__((visibility("default")))

TEST_PS_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return NdrDllGetClassObject(clsid, riid, object, ndr_test_ps::file_list, ndr_test_ps::proxy_stub_clsid,
                              &ndr_test_ps::factory);
}
TEST_PS_EXPORT HRESULT DllCanUnloadNow() { return NdrDllCanUnloadNow(&ndr_test_ps::factory); }
TEST_PS_EXPORT HRESULT DllRegisterServer() {
  return NdrDllRegisterProxy(this_module, ndr_test_ps::file_list, ndr_test_ps::proxy_stub_clsid);
}
TEST_PS_EXPORT HRESULT DllUnregisterServer() {
  return NdrDllUnregisterProxy(this_module, ndr_test_ps::file_list, ndr_test_ps::proxy_stub_clsid);
}
