#pragma once
// What a proxy/stub library hands the platform's NDR engine, and the engine's entry points it
// calls. Such a library holds no marshaling code: per interface a proxy table and a stub table,
// per interface the procedure descriptions of its methods (format strings), and one file-level
// record listing them. The engine interprets the descriptions: a proxy slot marked -1 becomes a
// routine that encodes the call, sends it and decodes the reply; a stub decodes requests and
// calls the object.
//
// Field order is fixed: a library's tables are initialised in this order. Pointers are the
// host's; the procedure descriptions keep their 32-bit stack layout (an argument's stack offset,
// read in 4-byte slots, is its place in the call).
#include "proxy_stub.h"
#include "user_marshal.h"

typedef const unsigned char* PFORMAT_STRING;

// Shared by every interface of a library.
struct MIDL_STUB_DESC {
  const void* RpcInterfaceInformation;  // null for object interfaces
  void* (*pfnAllocate)(size_t size);
  void (*pfnFree)(void* memory);
  const void* pImplicitHandleInfo;
  const void* apfnNdrRundownRoutines;
  const void* aGenericBindingRoutinePairs;
  const void* apfnExprEval;
  const void* aXmitQuintuple;
  PFORMAT_STRING pFormatTypes;  // the type format string
  int fCheckBounds;
  ULONG Version;  // of the NDR engine the tables were made for
  const void* pMallocFreeStruct;
  LONG MIDLVersion;  // of the interface compiler that made them
  const void* CommFaultOffsets;
  const USER_MARSHAL_ROUTINE_QUADRUPLE* aUserMarshalQuadruple;  // row n serves routine index n
  const void* NotifyRoutineTable;
  ULONG_PTR mFlags;
  const void* CsRoutineTables;
  const void* Reserved4;
  ULONG_PTR Reserved5;
};

// An interface's per-side records. The offset table gives, per vtable slot, the offset of the
// method's procedure description in the procedure format string; it is addressed so that the
// slot number indexes it (slots 0 to 2, IUnknown's, have no entries).
struct MIDL_STUBLESS_PROXY_INFO {
  const MIDL_STUB_DESC* pStubDesc;
  PFORMAT_STRING ProcFormatString;
  const unsigned short* FormatStringOffset;
  const void* pTransferSyntax;
  ULONG_PTR nCount;
  const void* pSyntaxInfo;
};

struct MIDL_SERVER_INFO {
  const MIDL_STUB_DESC* pStubDesc;
  const void* const* DispatchTable;  // null: the engine dispatches from the descriptions
  PFORMAT_STRING ProcString;
  const unsigned short* FmtStringOffset;
  const void* const* ThunkTable;
  const void* pTransferSyntax;
  ULONG_PTR nCount;
  const void* pSyntaxInfo;
};

// A proxy table: this header, then the interface's vtable, one word per slot: IUnknown's three
// proxy routines, then -1 for each method the engine fills in. It lies in writable data.
struct CInterfaceProxyHeader {
  const MIDL_STUBLESS_PROXY_INFO* pStublessProxyInfo;
  const IID* piid;
};
template <size_t Slots>
struct CInterfaceProxyVtbl {
  CInterfaceProxyHeader header;
  void* Vtbl[Slots];
};

// The stub-buffer methods, in IRpcStubBuffer's slot order.
struct IRpcStubBufferVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IRpcStubBuffer* self, REFIID riid, void** object);
  ULONG(STDMETHODCALLTYPE* AddRef)(IRpcStubBuffer* self);
  ULONG(STDMETHODCALLTYPE* Release)(IRpcStubBuffer* self);
  HRESULT(STDMETHODCALLTYPE* Connect)(IRpcStubBuffer* self, IUnknown* server);
  void(STDMETHODCALLTYPE* Disconnect)(IRpcStubBuffer* self);
  HRESULT(STDMETHODCALLTYPE* Invoke)(IRpcStubBuffer* self, RPCOLEMESSAGE* message, IRpcChannelBuffer* channel);
  IRpcStubBuffer*(STDMETHODCALLTYPE* IsIIDSupported)(IRpcStubBuffer* self, REFIID riid);
  ULONG(STDMETHODCALLTYPE* CountRefs)(IRpcStubBuffer* self);
  HRESULT(STDMETHODCALLTYPE* DebugServerQueryInterface)(IRpcStubBuffer* self, void** object);
  void(STDMETHODCALLTYPE* DebugServerRelease)(IRpcStubBuffer* self, void* object);
};

// A stub table: the interface, its server record, its vtable's slot count and its dispatch
// table (null), then the stub-buffer methods. An asynchronous interface's methods are null in the
// library (it lies in writable data) and the platform fills them.
struct CInterfaceStubHeader {
  const IID* piid;
  const MIDL_SERVER_INFO* pServerInfo;
  ULONG DispatchTableCount;
  const void* const* pDispatchTable;
};
struct CInterfaceStubVtbl {
  CInterfaceStubHeader header;
  IRpcStubBufferVtbl Vtbl;
};

// Finds an interface among the record's: 1 and its index when it is there, else 0.
typedef int (*IIDLookupRtn)(const IID* iid, int* index);

// The value of an asynchronous-interface table entry that marks its interface as asynchronous;
// any other non-null entry names the asynchronous twin of its interface.
inline const IID* const kAsynchronousInterfaceMark = reinterpret_cast<const IID*>(~uintptr_t{0});

// One per library; the library's list of them ends with a null entry. Every per-interface list
// is in the order of the lookup's indexes.
struct ProxyFileInfo {
  CInterfaceProxyHeader* const* pProxyVtblList;  // null-terminated
  CInterfaceStubVtbl* const* pStubVtblList;      // null-terminated
  const char* const* pNamesArray;                // the interfaces' names
  const IID* const* pDelegatedIIDs;              // base interfaces to delegate to; null for none
  IIDLookupRtn pIIDLookupRtn;
  unsigned short TableSize;
  unsigned short TableVersion;  // 6 and up carry pAsyncIIDLookup
  const IID* const* pAsyncIIDLookup;
  LONG_PTR Filler2;
  LONG_PTR Filler3;
  LONG_PTR Filler4;
};

// The library's factory object, in its writable data, all zero at load: the platform sets its
// vtable and counts its references. While any proxy, stub or reference to it lives, the library
// cannot unload.
struct CStdPSFactoryBuffer {
  const void* lpVtbl;
  LONG RefCount;
  const ProxyFileInfo* const* pProxyFileList;
  LONG Filler1;
};

// The library's DllGetClassObject: its factory for `clsid` (the library's proxy/stub class) and
// IPSFactoryBuffer or IUnknown; CLASS_E_CLASSNOTAVAILABLE for any other class.
PLATFORM_C HRESULT NdrDllGetClassObject(REFCLSID clsid, REFIID riid, void** object, const ProxyFileInfo* const* files,
                                        const CLSID* proxy_stub_clsid, CStdPSFactoryBuffer* factory);
// S_OK when nothing holds the factory, S_FALSE otherwise.
PLATFORM_C HRESULT NdrDllCanUnloadNow(CStdPSFactoryBuffer* factory);
// Writes, per interface, Interface\{IID} (its name, NumMethods, ProxyStubClsid32 and its
// asynchronous pairing), and the class with its InprocServer32 naming `module`, ThreadingModel
// "Both". Unregistering removes what registering wrote, and leaves an interface that another
// class serves by now alone.
PLATFORM_C HRESULT NdrDllRegisterProxy(HMODULE module, const ProxyFileInfo* const* files,
                                       const CLSID* proxy_stub_clsid);
PLATFORM_C HRESULT NdrDllUnregisterProxy(HMODULE module, const ProxyFileInfo* const* files,
                                         const CLSID* proxy_stub_clsid);

// A library's stub Release calls this with its factory, which the stub holds a reference to.
PLATFORM_C ULONG STDMETHODCALLTYPE NdrCStdStubBuffer_Release(IRpcStubBuffer* self, IPSFactoryBuffer* factory);
PLATFORM_C HRESULT STDMETHODCALLTYPE CStdStubBuffer_QueryInterface(IRpcStubBuffer* self, REFIID riid, void** object);
PLATFORM_C ULONG STDMETHODCALLTYPE CStdStubBuffer_AddRef(IRpcStubBuffer* self);
// The same as NdrCStdStubBuffer_Release with the factory the stub was made by.
PLATFORM_C ULONG STDMETHODCALLTYPE CStdStubBuffer_Release(IRpcStubBuffer* self);
PLATFORM_C HRESULT STDMETHODCALLTYPE CStdStubBuffer_Connect(IRpcStubBuffer* self, IUnknown* server);
PLATFORM_C void STDMETHODCALLTYPE CStdStubBuffer_Disconnect(IRpcStubBuffer* self);
PLATFORM_C HRESULT STDMETHODCALLTYPE CStdStubBuffer_Invoke(IRpcStubBuffer* self, RPCOLEMESSAGE* message,
                                                           IRpcChannelBuffer* channel);
PLATFORM_C IRpcStubBuffer* STDMETHODCALLTYPE CStdStubBuffer_IsIIDSupported(IRpcStubBuffer* self, REFIID riid);
PLATFORM_C ULONG STDMETHODCALLTYPE CStdStubBuffer_CountRefs(IRpcStubBuffer* self);
PLATFORM_C HRESULT STDMETHODCALLTYPE CStdStubBuffer_DebugServerQueryInterface(IRpcStubBuffer* self, void** object);
PLATFORM_C void STDMETHODCALLTYPE CStdStubBuffer_DebugServerRelease(IRpcStubBuffer* self, void* object);

// A proxy's IUnknown: delegated to the proxy manager it is aggregated into.
PLATFORM_C HRESULT STDMETHODCALLTYPE IUnknown_QueryInterface_Proxy(IUnknown* self, REFIID riid, void** object);
PLATFORM_C ULONG STDMETHODCALLTYPE IUnknown_AddRef_Proxy(IUnknown* self);
PLATFORM_C ULONG STDMETHODCALLTYPE IUnknown_Release_Proxy(IUnknown* self);

// The allocator of the stub descriptor: the task allocator.
PLATFORM_C void* NdrOleAllocate(size_t size);
PLATFORM_C void NdrOleFree(void* memory);
