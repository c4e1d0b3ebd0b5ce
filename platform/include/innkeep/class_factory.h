#pragma once
// IClassFactory: the class object through which instances of a class are made.
#include "unknown.h"

INNKEEP_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IClassFactory : IUnknown {
  // `outer` aggregates the new object; then `riid` must be IID_IUnknown.
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};
INNKEEP_INTERFACE_ID(IClassFactory, IID_IClassFactory);

// The entry points an in-process server exports.
typedef HRESULT(STDAPICALLTYPE* DllGetClassObjectFunction)(REFCLSID clsid, REFIID riid, void** object);
typedef HRESULT(STDAPICALLTYPE* DllCanUnloadNowFunction)();
typedef HRESULT(STDAPICALLTYPE* DllRegisterServerFunction)();
