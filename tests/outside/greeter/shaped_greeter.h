#pragma once
// The greeter as the tests shape it, by values a test writes beside a class's registration under
// HKCR\CLSID\{class}, read at every creation:
//   LacksIGreeter (any type)          its objects answer IUnknown alone;
//   ExchangeTextFails (REG_DWORD hr)  ExchangeText fails with hr and leaves an error object
//                                     ("The greeter has no reply"), which ISupportErrorInfo
//                                     says IGreeter's methods leave.
// A class key with neither value serves the plain greeter.
#include <frame/class_table.h>

HRESULT create_shaped_greeter(REFCLSID clsid, IUnknown* outer, REFIID riid, void** result);

// The instance creator of the class table entry of `clsid`.
template <const CLSID& clsid>
HRESULT create_shaped(IUnknown* outer, REFIID riid, void** result) {
  return create_shaped_greeter(clsid, outer, riid, result);
}

// The registration hook of a class that a test registers by hand.
inline HRESULT registered_by_the_test(bool) { return S_OK; }
