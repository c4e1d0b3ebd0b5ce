#pragma once
// Marshaling: an interface pointer written as an object reference into a stream in one apartment,
// and read back in another as a proxy whose calls travel to the object's apartment.
#include "stream.h"

enum MSHCTX : DWORD {
  MSHCTX_LOCAL = 0,  // another process of this machine
  MSHCTX_NOSHAREDMEM = 1,
  MSHCTX_DIFFERENTMACHINE = 2,
  MSHCTX_INPROC = 3,  // another apartment of this process
  MSHCTX_CROSSCTX = 4,
};

enum MSHLFLAGS : DWORD {
  MSHLFLAGS_NORMAL = 0,       // unmarshaled once
  MSHLFLAGS_TABLESTRONG = 1,  // unmarshaled any number of times; keeps the object until released
  MSHLFLAGS_TABLEWEAK = 2,    // unmarshaled any number of times; the object lives while proxies hold it
  MSHLFLAGS_NOPING = 4,
};

// Every call answers CO_E_NOTINITIALIZED on a thread in no apartment. A reference marshaled for
// MSHCTX_LOCAL names this process's object exporter (started then), so that another process of
// this user and root can unmarshal it; one for MSHCTX_INPROC serves only this process.
PLATFORM_C HRESULT CoMarshalInterface(IStream* stream, REFIID riid, IUnknown* object, DWORD context, void* context_data,
                                      DWORD flags);
// CO_E_OBJNOTCONNECTED when the object is no longer exported; RPC_E_INVALID_OBJREF for bytes
// that are no reference.
PLATFORM_C HRESULT CoUnmarshalInterface(IStream* stream, REFIID riid, void** object);
// Gives back what a reference holds without unmarshaling it: a table entry ends, a normal
// reference's count is released.
PLATFORM_C HRESULT CoReleaseMarshalData(IStream* stream);
PLATFORM_C HRESULT CoGetMarshalSizeMax(ULONG* size, REFIID riid, IUnknown* object, DWORD context, void* context_data,
                                       DWORD flags);
// A normal in-process reference in a new stream positioned at its start, for one other thread.
PLATFORM_C HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* object, IStream** stream);
// Unmarshals and releases the stream, whether or not the unmarshaling succeeds.
PLATFORM_C HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID riid, void** object);
// Called in the object's apartment: every proxy of the object fails from now on with
// RPC_E_DISCONNECTED, and the references they held are given up. S_OK also for an object that
// was never exported.
PLATFORM_C HRESULT CoDisconnectObject(IUnknown* object, DWORD reserved);
// HKCR\Interface\{iid}\ProxyStubClsid32: the class whose IPSFactoryBuffer serves the interface;
// REGDB_E_IIDNOTREG when the interface names none.
PLATFORM_C HRESULT CoGetPSClsid(REFIID riid, CLSID* clsid);
