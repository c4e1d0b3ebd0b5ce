#pragma once
// The transaction context of the services: objects made through it work inside one new
// transaction, which Commit or Abort ends.
#include "unknown.h"

INNKEEP_GUID(CLSID_TransactionContextEx, 0x5CB66670, 0xD3D4, 0x11CF, 0xAC, 0xAB, 0x00, 0xA0, 0x24, 0xA5, 0x5A, 0xEF);
INNKEEP_GUID(IID_ITransactionContextEx, 0x7999FC22, 0xD3C6, 0x11CF, 0xAC, 0xAB, 0x00, 0xA0, 0x24, 0xA5, 0x5A, 0xEF);

struct ITransactionContextEx : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(REFCLSID clsid, REFIID riid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
  virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
};
INNKEEP_INTERFACE_ID(ITransactionContextEx, IID_ITransactionContextEx);
