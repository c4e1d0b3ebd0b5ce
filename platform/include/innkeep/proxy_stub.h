#pragma once
// The plug between marshaling and the code that encodes one interface's calls: a proxy/stub
// factory makes, per interface, a proxy that turns calls into request buffers and a stub that
// turns them back into calls on the real object; the channel carries the buffers between them.
#include "unknown.h"

INNKEEP_GUID(IID_IRpcChannelBuffer, 0xD5F56B60, 0x593B, 0x101A, 0xB5, 0x69, 0x08, 0x00, 0x2B, 0x2D, 0xBF, 0x7A);
INNKEEP_GUID(IID_IRpcProxyBuffer, 0xD5F56A34, 0x593B, 0x101A, 0xB5, 0x69, 0x08, 0x00, 0x2B, 0x2D, 0xBF, 0x7A);
INNKEEP_GUID(IID_IRpcStubBuffer, 0xD5F56AFC, 0x593B, 0x101A, 0xB5, 0x69, 0x08, 0x00, 0x2B, 0x2D, 0xBF, 0x7A);
INNKEEP_GUID(IID_IPSFactoryBuffer, 0xD5F569D0, 0x593B, 0x101A, 0xB5, 0x69, 0x08, 0x00, 0x2B, 0x2D, 0xBF, 0x7A);

typedef ULONG RPCOLEDATAREP;

// One call's buffer: the channel allocates it (GetBuffer), the proxy or stub fills it, and on
// return from SendReceive it holds the reply.
struct RPCOLEMESSAGE {
  void* reserved1;
  RPCOLEDATAREP dataRepresentation;
  void* Buffer;
  ULONG cbBuffer;
  ULONG iMethod;  // the method's vtable slot
  void* reserved2[5];
  ULONG rpcFlags;
};

struct IRpcChannelBuffer : IUnknown {
  // Makes message->Buffer hold message->cbBuffer bytes for a request of interface `riid`.
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(RPCOLEMESSAGE* message, REFIID riid) = 0;
  // Sends the request and waits for its reply, which replaces the buffer; `status` gets the
  // transport's own code when the call did not complete: RPC_S_CALL_FAILED_DNE when nothing on
  // the object's side read the request, whose object references are then still the caller's.
  virtual HRESULT STDMETHODCALLTYPE SendReceive(RPCOLEMESSAGE* message, ULONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreeBuffer(RPCOLEMESSAGE* message) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDestCtx(DWORD* context, void** reserved) = 0;
  // S_OK while the object at the other end can still be reached.
  virtual HRESULT STDMETHODCALLTYPE IsConnected() = 0;
};

struct IRpcProxyBuffer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Connect(IRpcChannelBuffer* channel) = 0;
  virtual void STDMETHODCALLTYPE Disconnect() = 0;
};

struct IRpcStubBuffer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Connect(IUnknown* server) = 0;
  virtual void STDMETHODCALLTYPE Disconnect() = 0;
  // Decodes the request in `message`, calls the object and encodes the reply into a buffer the
  // channel gives.
  virtual HRESULT STDMETHODCALLTYPE Invoke(RPCOLEMESSAGE* message, IRpcChannelBuffer* channel) = 0;
  // The stub itself when it serves `riid`, else null.
  virtual IRpcStubBuffer* STDMETHODCALLTYPE IsIIDSupported(REFIID riid) = 0;
  virtual ULONG STDMETHODCALLTYPE CountRefs() = 0;
  virtual HRESULT STDMETHODCALLTYPE DebugServerQueryInterface(void** object) = 0;
  virtual void STDMETHODCALLTYPE DebugServerRelease(void* object) = 0;
};

struct IPSFactoryBuffer : IUnknown {
  // The proxy for `riid`, aggregated into `outer` (the proxy manager); `object` gets the
  // interface the caller will call.
  virtual HRESULT STDMETHODCALLTYPE CreateProxy(IUnknown* outer, REFIID riid, IRpcProxyBuffer** proxy,
                                                void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateStub(REFIID riid, IUnknown* server, IRpcStubBuffer** stub) = 0;
};

INNKEEP_INTERFACE_ID(IRpcChannelBuffer, IID_IRpcChannelBuffer);
INNKEEP_INTERFACE_ID(IRpcProxyBuffer, IID_IRpcProxyBuffer);
INNKEEP_INTERFACE_ID(IRpcStubBuffer, IID_IRpcStubBuffer);
INNKEEP_INTERFACE_ID(IPSFactoryBuffer, IID_IPSFactoryBuffer);
