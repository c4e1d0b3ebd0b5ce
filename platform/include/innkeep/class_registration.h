#pragma once
// Class objects a program registers, so that other processes (and this one) activate its classes
// through them instead of starting it again: the local server's half of activation.
#include "activation.h"

enum REGCLS : DWORD {
  REGCLS_SINGLEUSE = 0,    // one client connects; the next one starts another server
  REGCLS_MULTIPLEUSE = 1,  // every client connects to this one
  REGCLS_MULTI_SEPARATE = 2,
  REGCLS_SUSPENDED = 4,  // not offered to clients until CoResumeClassObjects
};

// Publishes `object` (marshaled for other processes, as IClassFactory when it is one, and kept
// until revoked) as the class object of `clsid`. `context` must include CLSCTX_LOCAL_SERVER.
// `cookie` gets the number CoRevokeClassObject takes. CO_E_OBJISREG when this process already
// registered the class; CO_E_NOTINITIALIZED on a thread in no apartment; E_INVALIDARG for a
// context or flags it does not serve.
PLATFORM_C HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags, DWORD* cookie);
// Withdraws a registration and lets its class object go; called in the apartment that registered
// it. CO_E_OBJNOTREG for a cookie no registration has.
PLATFORM_C HRESULT CoRevokeClassObject(DWORD cookie);
// Offers every class object registered with REGCLS_SUSPENDED.
PLATFORM_C HRESULT CoResumeClassObjects();
