#pragma once
// The channel between an interface proxy and its stub in another apartment or process. A call
// travels as a request naming the interface pointer id and the method, whose body is the call's
// ORPC header and then the arguments; the reply is a response (ORPC header, results, HRESULT) or
// a fault. Each is in as many fragments as its body needs (rpc_fragments.h), one after the other:
// between apartments of this process they are handed to the object's apartment; to another
// process they are written to that process's exporter.
//
// The arguments start at the first multiple of 8 after the ORPC header, so that the NDR a proxy
// or stub aligns from its buffer's start is aligned from the body's start as well.
//
// A message's buffer belongs to the channel that gave it (GetBuffer); its reserved1 field holds
// the channel's record of it, and reserved2[0] the call Send sent with it until Receive, so a
// message starts zeroed.
#include <innkeep/async_call.h>
#include <innkeep/com_object.h>
#include <innkeep/proxy_stub.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "call_target.h"
#include "error_extension.h"
#include "rpc_packet.h"

namespace innkeep::com {

// A call's number, unique in the process: replies are matched to calls by it.
uint32_t next_call_id();

// The request of one call, its fragments one after the other.
std::vector<uint8_t> orpc_request_fragments(uint32_t call_id, const GUID& causality, const GUID& ipid, uint16_t method,
                                            std::span<const uint8_t> arguments);
// The fault packet of call `call_id`. One that nothing `executed` carries the did-not-execute
// flag: what its request holds is then still the caller's to give back.
std::vector<uint8_t> orpc_fault_packet(uint32_t call_id, HRESULT status, bool executed);
// The reply of call `call_id`, its fragments joined: a response's body and its header's
// extensions go to `reply`; a fault's status is the result, and whether the call did not execute
// goes to `reply` too. Throws DecodeError for a packet that is neither, or answers another call.
HRESULT orpc_reply_of(const rpc_packet& packet, uint32_t call_id, OrpcReply& reply);

// Where arguments begin in a body whose ORPC header takes `header` bytes.
size_t arguments_offset(size_t header, size_t body_size);

// A message's buffer: what it holds handed over to it, and taken back out.
void lend_buffer(RPCOLEMESSAGE& message, std::vector<uint8_t> bytes);
std::vector<uint8_t> take_buffer(RPCOLEMESSAGE& message);

class RpcChannel final
    : public ComObject<IAsyncRpcChannelBuffer, AlsoAnswers<IRpcChannelBuffer2>, AlsoAnswers<IRpcChannelBuffer>> {
 public:
  // A proxy's channel to `ipid` at `target`.
  RpcChannel(std::shared_ptr<CallTarget> target, const GUID& ipid)
      : target_(std::move(target)), ipid_(ipid), context_(target_->context()) {}
  // A stub's, which only gives buffers for replies to a caller `context` away.
  RpcChannel(const GUID& ipid, DWORD context) : ipid_(ipid), context_(context) {}

  HRESULT STDMETHODCALLTYPE GetBuffer(RPCOLEMESSAGE* message, REFIID riid) override;
  HRESULT STDMETHODCALLTYPE SendReceive(RPCOLEMESSAGE* message, ULONG* status) override;
  HRESULT STDMETHODCALLTYPE FreeBuffer(RPCOLEMESSAGE* message) override;
  HRESULT STDMETHODCALLTYPE GetDestCtx(DWORD* context, void** reserved) override;
  HRESULT STDMETHODCALLTYPE IsConnected() override;
  HRESULT STDMETHODCALLTYPE GetProtocolVersion(DWORD* version) override;
  HRESULT STDMETHODCALLTYPE Send(RPCOLEMESSAGE* message, ISynchronize* sync, ULONG* status) override;
  HRESULT STDMETHODCALLTYPE Receive(RPCOLEMESSAGE* message, ULONG* status) override;
  HRESULT STDMETHODCALLTYPE GetDestCtxEx(RPCOLEMESSAGE* message, DWORD* context, void** reserved) override;

 private:
  const std::shared_ptr<CallTarget> target_;
  const GUID ipid_;
  const DWORD context_;

  // A call's outcome into `message`: its reply's results as the buffer, the error object it
  // carries as the caller's.
  static HRESULT collect(HRESULT result, OrpcReply& reply, RPCOLEMESSAGE& message, caller_error_object& errors);
};

}  // namespace innkeep::com
