#pragma once
// The object context of a configured object's call (its transaction and its vote), and the
// activation notifications a pooled object receives. GetObjectContext is exported by the platform
// library under its own name, and "mtxex.dll" names that library, so a component binds it with
// LoadLibraryA and GetProcAddress at its first call and loads without the services.
#include "bstr.h"
#include "unknown.h"

INNKEEP_GUID(IID_IObjectContext, 0x51372AE0, 0xCAE7, 0x11CF, 0xBE, 0x81, 0x00, 0xAA, 0x00, 0xA2, 0xFA, 0x25);
INNKEEP_GUID(IID_IObjectControl, 0x51372AEC, 0xCAE7, 0x11CF, 0xBE, 0x81, 0x00, 0xAA, 0x00, 0xA2, 0xFA, 0x25);

struct IObjectContext : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(REFCLSID clsid, REFIID riid, void** object) = 0;
  // The object's vote: done and consistent (SetComplete) or done and doomed (SetAbort).
  virtual HRESULT STDMETHODCALLTYPE SetComplete() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAbort() = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableCommit() = 0;
  virtual HRESULT STDMETHODCALLTYPE DisableCommit() = 0;
  virtual BOOL STDMETHODCALLTYPE IsInTransaction() = 0;
  virtual BOOL STDMETHODCALLTYPE IsSecurityEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsCallerInRole(BSTR role, BOOL* in_role) = 0;
};

struct IObjectControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Activate() = 0;
  virtual void STDMETHODCALLTYPE Deactivate() = 0;
  // TRUE lets the object go back to its component's pool after deactivation.
  virtual BOOL STDMETHODCALLTYPE CanBePooled() = 0;
};

INNKEEP_INTERFACE_ID(IObjectContext, IID_IObjectContext);
INNKEEP_INTERFACE_ID(IObjectControl, IID_IObjectControl);

// The context of the configured object whose call runs on this thread (also while the services
// make, activate or deactivate it); CONTEXT_E_NOCONTEXT, with null, anywhere else.
PLATFORM_C HRESULT GetObjectContext(IObjectContext** context);
using GetObjectContextFunction = HRESULT (*)(IObjectContext** context);
