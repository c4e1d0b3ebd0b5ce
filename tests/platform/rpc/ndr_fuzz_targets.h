#pragma once
// What the NDR engine's two fuzz targets share: the interfaces they drive (IWebPageCache
// through the ZuloquentPS module as it ships, and the tests' ITestNdr), a factory for each,
// and the method a seed's first byte picks.
#include <innkeep/class_factory.h>
#include <innkeep/com_ptr.h>
#include <innkeep/module.h>
#include <innkeep/proxy_file.h>

#include <Zuloquent.h>

#include <cstdlib>

#include "ndr_test_interface.h"
#include "ndr_test_ps.h"

namespace ndr_fuzz {

// The first byte of a seed, modulo this: GetPage, then ITestNdr's Add, SumItems, Reverse, Mix.
constexpr uint8_t kMethods = 5;

inline void require(bool condition) {
  if (!condition) std::abort();
}

// ZuloquentPS's class object, which its first interface's IID (the asynchronous one) names; the
// module stays loaded for the process.
inline HRESULT page_factory(void** made) {
  static HMODULE module = LoadLibraryA(ZULOQUENT_PS_PATH);
  require(module != nullptr);
  auto get = reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
  require(get != nullptr);
  return get(IID_AsyncIWebPageCache, IID_IPSFactoryBuffer, made);
}

inline innkeep::ComPtr<IPSFactoryBuffer> factory(bool page) {
  innkeep::ComPtr<IPSFactoryBuffer> made;
  HRESULT hr = page ? page_factory(made.ReleaseAndGetVoidAddress())
                    : NdrDllGetClassObject(CLSID_TestNdrPS, IID_IPSFactoryBuffer, made.ReleaseAndGetVoidAddress(),
                                           ndr_test_ps::file_list, &CLSID_TestNdrPS, &ndr_test_ps::factory);
  require(hr == S_OK);
  return made;
}

// A failure the engine may answer for bytes that do not decode.
inline bool refusal(HRESULT hr) {
  return hr == RPC_X_BAD_STUB_DATA || hr == RPC_S_INVALID_BOUND || hr == E_OUTOFMEMORY;
}

}  // namespace ndr_fuzz
