#pragma once
// Activation: finding a class's server and making its objects.
#include "class_factory.h"

enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
  CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
  CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

struct COSERVERINFO;

// Failures a caller can tell apart: CO_E_NOTINITIALIZED (the thread joined no apartment),
// REGDB_E_CLASSNOTREG (no class key, or no server for the contexts asked), CO_E_DLLNOTFOUND (the
// registered module does not load), CO_E_ERRORINDLL (it loads but exports no class objects),
// and what the server itself answers (CLASS_E_CLASSNOTAVAILABLE, E_NOINTERFACE, ...).
PLATFORM_C HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* server, REFIID riid, void** object);
// The object is made in the apartment its class's ThreadingModel names: an "Apartment" object
// created from the MTA in the host STA, a "Free" one created from an STA in the MTA, and the
// creator gets a proxy (which cannot be aggregated: CLASS_E_NOAGGREGATION); any other in the
// creator's apartment.
PLATFORM_C HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object);
// Asks every loaded in-process server whether it can be unloaded and unloads those that can.
PLATFORM_C void CoFreeUnusedLibraries();

// HKEY_CLASSES_ROOT\<progid>\CLSID; CO_E_CLASSSTRING when the ProgID is not registered.
PLATFORM_C HRESULT CLSIDFromProgID(LPCOLESTR progid, LPCLSID clsid);
// HKEY_CLASSES_ROOT\CLSID\{clsid}\ProgID, allocated with CoTaskMemAlloc; REGDB_E_CLASSNOTREG
// when the class has none.
PLATFORM_C HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progid);
