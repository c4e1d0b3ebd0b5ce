#pragma once
// IRunnableObject and OleRun: putting an object into its running state.
#include "unknown.h"

INNKEEP_GUID(IID_IRunnableObject, 0x00000126, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IBindCtx;

struct IRunnableObject : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID clsid) = 0;
  virtual HRESULT STDMETHODCALLTYPE Run(IBindCtx* context) = 0;
  virtual BOOL STDMETHODCALLTYPE IsRunning() = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRunning(BOOL lock, BOOL last_unlock_closes) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL contained) = 0;
};
INNKEEP_INTERFACE_ID(IRunnableObject, IID_IRunnableObject);

// Runs an object that has a running state; S_OK for one that has none.
PLATFORM_C HRESULT OleRun(IUnknown* object);
