#pragma once
// The interface and identities of the small test component the housing tests load.
#include <innkeep/unknown.h>

INNKEEP_GUID(IID_ITestCounter, 0x6A1D2C10, 0x5E4B, 0x4F7A, 0x9C, 0x21, 0x3B, 0x7E, 0x40, 0x11, 0xA2, 0x01);
INNKEEP_GUID(CLSID_TestCounter, 0x6A1D2C11, 0x5E4B, 0x4F7A, 0x9C, 0x21, 0x3B, 0x7E, 0x40, 0x11, 0xA2, 0x01);
INNKEEP_GUID(CLSID_NotHoused, 0x6A1D2C12, 0x5E4B, 0x4F7A, 0x9C, 0x21, 0x3B, 0x7E, 0x40, 0x11, 0xA2, 0x01);
INNKEEP_GUID(LIBID_TestCounterLib, 0x6A1D2C13, 0x5E4B, 0x4F7A, 0x9C, 0x21, 0x3B, 0x7E, 0x40, 0x11, 0xA2, 0x01);

struct ITestCounter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Increment() = 0;
  virtual HRESULT STDMETHODCALLTYPE Get(LONG* value) = 0;
  // Fails construction of the next object made, to exercise the destroy-on-failure path.
  virtual HRESULT STDMETHODCALLTYPE FailNextConstruction(HRESULT result) = 0;
};
INNKEEP_INTERFACE_ID(ITestCounter, IID_ITestCounter);
