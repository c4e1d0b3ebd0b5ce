#pragma once
// Calls that do not block their caller. A proxy answers ICallFactory for an interface whose
// registration names an asynchronous twin; the call object it makes implements the twin, whose
// Begin_ half sends the request through the channel's IAsyncRpcChannelBuffer::Send and returns,
// and whose Finish_ half collects the reply with Receive, waiting for it if need be. The call
// object's ISynchronize tells when the call has ended, and its ICancelMethodCalls ends it at
// once: a reply that comes later is dropped.
#include "proxy_stub.h"

INNKEEP_GUID(IID_ICallFactory, 0x1C733A30, 0x2A1C, 0x11CE, 0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D);
INNKEEP_GUID(IID_ISynchronize, 0x00000030, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
INNKEEP_GUID(IID_ICancelMethodCalls, 0x00000029, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
INNKEEP_GUID(IID_IRpcChannelBuffer2, 0x594F31D0, 0x7F19, 0x11D0, 0xB1, 0x94, 0x00, 0xA0, 0xC9, 0x0D, 0xC8, 0xBF);
INNKEEP_GUID(IID_IAsyncRpcChannelBuffer, 0xA5029FB6, 0x3C34, 0x11D1, 0x9C, 0x99, 0x00, 0xC0, 0x4F, 0xB9, 0x98, 0xAA);

struct ICallFactory : IUnknown {
  // A new call object for the asynchronous interface `riid`, aggregated into `outer` when it is
  // not null; `object` gets its interface `riid2`.
  virtual HRESULT STDMETHODCALLTYPE CreateCall(REFIID riid, IUnknown* outer, REFIID riid2, IUnknown** object) = 0;
};

struct ISynchronize : IUnknown {
  // S_OK once signalled; RPC_S_CALLPENDING when `milliseconds` (INFINITE: no limit) pass first.
  // A thread of a single-threaded apartment serves its incoming calls and posted messages
  // meanwhile, as it does while it waits on a call. `flags` are accepted and not needed.
  virtual HRESULT STDMETHODCALLTYPE Wait(DWORD flags, DWORD milliseconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE Signal() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
};

struct ICancelMethodCalls : IUnknown {
  // Ends the call now (the reply is not waited for, however many `seconds` are given): Finish_
  // then answers RPC_E_CALL_CANCELED. RPC_E_CALL_COMPLETE when it had ended already.
  virtual HRESULT STDMETHODCALLTYPE Cancel(ULONG seconds) = 0;
  // RPC_S_CALLPENDING while it runs, RPC_E_CALL_CANCELED once cancelled, RPC_E_CALL_COMPLETE once
  // it ended otherwise.
  virtual HRESULT STDMETHODCALLTYPE TestCancel() = 0;
};

struct IRpcChannelBuffer2 : IRpcChannelBuffer {
  virtual HRESULT STDMETHODCALLTYPE GetProtocolVersion(DWORD* version) = 0;
};

struct IAsyncRpcChannelBuffer : IRpcChannelBuffer2 {
  // Sends the request in `message` (from GetBuffer) and returns; `sync` is signalled once the call
  // has ended. When `sync` is the platform's call completion (create_call_completion), its
  // ICancelMethodCalls ends this call.
  virtual HRESULT STDMETHODCALLTYPE Send(RPCOLEMESSAGE* message, ISynchronize* sync, ULONG* status) = 0;
  // The reply of the call Send sent with `message`, waiting for it as SendReceive does; `status`
  // as SendReceive gives it.
  virtual HRESULT STDMETHODCALLTYPE Receive(RPCOLEMESSAGE* message, ULONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDestCtxEx(RPCOLEMESSAGE* message, DWORD* context, void** reserved) = 0;
};

INNKEEP_INTERFACE_ID(ICallFactory, IID_ICallFactory);
INNKEEP_INTERFACE_ID(ISynchronize, IID_ISynchronize);
INNKEEP_INTERFACE_ID(ICancelMethodCalls, IID_ICancelMethodCalls);
INNKEEP_INTERFACE_ID(IRpcChannelBuffer2, IID_IRpcChannelBuffer2);
INNKEEP_INTERFACE_ID(IAsyncRpcChannelBuffer, IID_IAsyncRpcChannelBuffer);

namespace innkeep {

// The part of a call object that the platform supplies: ISynchronize and ICancelMethodCalls for
// the one call the object sends, aggregated into the call object `outer` (not null). `inner` gets
// the completion's own IUnknown, which the call object keeps and answers those two IIDs through;
// the call object passes its ISynchronize to Send.
PLATFORM_API HRESULT create_call_completion(IUnknown* outer, IUnknown** inner);

}  // namespace innkeep
