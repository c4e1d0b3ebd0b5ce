/*
 * Makes the caller's half of a call: encodes the [in] arguments, sends them in a buffer from the
 * channel and decodes the reply into the caller's referents. ndr_client_call() does it all in one
 * go, while ndr_begin_call() and ndr_finish_call() split it around a message the caller keeps
 * between them. Referents are cleared before a reply is awaited, and release_outs() undoes what a
 * failed call decoded, relying on that clearing.
 */
#include <innkeep/entry_guard.h>
#include <innkeep/marshal.h>

#include <cstring>

#include "ndr_call.h"
#include "ndr_format.h"
#include "ndr_marshal.h"

namespace innkeep::rpc {
namespace {

// The referent an [out] parameter writes into: the caller's, checked not to be null.
void* out_referent(const ndr_parameter& p, void** arguments) { return *static_cast<void**>(arguments[p.argument]); }

// What an [out] parameter's referent holds on the wire.
const ndr_type& out_type(const ndr_parameter& p) {
  return p.has(param_flag::is_simple_ref) ? *p.type : *p.type->pointee;
}

// The return value is left out because it has no referent among the arguments; decode_reply()
// reads it separately.
bool carries_out(const ndr_parameter& p) { return p.has(param_flag::is_out) && !p.has(param_flag::is_return); }

// The result of GetDestCtx is not checked: a channel that fails without writing a context leaves
// the in-process one.
DWORD destination_of(IRpcChannelBuffer* channel) {
  DWORD context = MSHCTX_INPROC;
  channel->GetDestCtx(&context, nullptr);
  return context;
}

// Every [out] referent cleared before anything can fail, so that a failure hands back nothing.
HRESULT clear_outs(const ndr_procedure& proc, void** arguments) {
  for (const ndr_parameter& p : proc.parameters) {
    if (!carries_out(p)) continue;
    void* referent = out_referent(p, arguments);
    // Callers return on this failure without calling release_outs(), which would write through the
    // null pointer.
    if (!referent) return RPC_X_NULL_REF_POINTER;
    // An [in, out] referent keeps its value, since encode_request() has yet to read it.
    if (!p.has(param_flag::is_in)) std::memset(referent, 0, out_type(p).memory_size);
  }
  return S_OK;
}

// Whatever a failed call decoded, and whatever a failing callee sent, goes.
void release_outs(const ndr_interface& plan, const ndr_procedure& proc, void** arguments, DWORD context) {
  ndr_side side(plan, proc, arguments, context);
  for (const ndr_parameter& p : proc.parameters) {
    // An [in, out] referent is left as it stands; only pure [out] values are released.
    if (!carries_out(p) || p.has(param_flag::is_in)) continue;
    void* referent = out_referent(p, arguments);
    // Referents the decoder never reached are still zero from clear_outs(). Clearing again
    // afterwards keeps the caller from seeing pointers to what was just freed.
    side.release(out_type(p), referent);
    std::memset(referent, 0, out_type(p).memory_size);
  }
}

std::vector<uint8_t> encode_request(const ndr_interface& plan, const ndr_procedure& proc, void** arguments,
                                    DWORD context) {
  ndr_encoder request(plan, proc, arguments, context);
  for (const ndr_parameter& p : proc.parameters) {
    if (!p.has(param_flag::is_in)) continue;
    // The argument slot of a simple reference holds a pointer to the value, so it is followed once
    // more, and null is refused. Other arguments are encoded from the slot itself.
    if (p.has(param_flag::is_simple_ref)) {
      void* referent = *static_cast<void**>(arguments[p.argument]);
      if (!referent) throw Failure(RPC_X_NULL_REF_POINTER, "NDR: a null reference argument");
      request.value(*p.type, referent);
    } else {
      request.value(*p.type, arguments[p.argument]);
    }
  }
  return std::move(request).take();
}

// The reply's [out] values into the caller's referents; the callee's HRESULT.
HRESULT decode_reply(const ndr_interface& plan, const ndr_procedure& proc, void** arguments, DWORD context,
                     const RPCOLEMESSAGE& message) {
  ndr_decoder reply(plan, proc, arguments, context,
                    std::span<const uint8_t>(static_cast<const uint8_t*>(message.Buffer), message.cbBuffer));
  for (const ndr_parameter& p : proc.parameters)
    if (carries_out(p)) reply.value(out_type(p), out_referent(p, arguments));
  // The HRESULT comes after the [out] values on the wire. A failing one is returned like a failure
  // of the call, so the caller's FAILED check releases the values that came with it.
  HRESULT answer = 0;
  reply.value(*proc.result->type, &answer);
  reply.finish();
  return answer;
}

// A request's buffer from the channel, for method `method`, holding `request`.
HRESULT fill(IRpcChannelBuffer* channel, const ndr_interface& plan, ULONG method, const std::vector<uint8_t>& request,
             RPCOLEMESSAGE& message) {
  // The size and method must be set before GetBuffer, which allocates by cbBuffer.
  message.dataRepresentation = kDataRepresentation;
  message.cbBuffer = static_cast<ULONG>(request.size());
  message.iMethod = method;
  if (HRESULT hr = channel->GetBuffer(&message, plan.iid); FAILED(hr)) return hr;
  if (!request.empty()) std::memcpy(message.Buffer, request.data(), request.size());
  return S_OK;
}

// Frees the message's buffer however the call ends.
struct buffer_guard {
  IRpcChannelBuffer* channel;
  RPCOLEMESSAGE& message;
  ~buffer_guard() { channel->FreeBuffer(&message); }
};

}  // namespace

HRESULT ndr_client_call(const ndr_interface& plan, const ndr_procedure& proc, IRpcChannelBuffer* channel,
                        void** arguments) {
  if (HRESULT hr = clear_outs(proc, arguments); FAILED(hr)) return hr;
  DWORD context = destination_of(channel);
  HRESULT result = guarded([&]() -> HRESULT {
    std::vector<uint8_t> request = encode_request(plan, proc, arguments, context);
    RPCOLEMESSAGE message{};
    if (HRESULT hr = fill(channel, plan, proc.number, request, message); FAILED(hr)) return hr;
    buffer_guard guard{channel, message};  // FreeBuffer follows every GetBuffer that succeeded
    ULONG status = 0;
    if (HRESULT hr = channel->SendReceive(&message, &status); FAILED(hr)) return hr;
    return decode_reply(plan, proc, arguments, context, message);
  });
  if (FAILED(result)) release_outs(plan, proc, arguments, context);
  return result;
}

HRESULT ndr_begin_call(const ndr_interface& plan, const ndr_procedure& proc, ULONG method,
                       IAsyncRpcChannelBuffer* channel, ISynchronize* sync, RPCOLEMESSAGE& message, void** arguments) {
  return guarded([&]() -> HRESULT {
    std::vector<uint8_t> request = encode_request(plan, proc, arguments, destination_of(channel));
    message = RPCOLEMESSAGE{};
    // The method number sent is `method`, the synchronous twin's, not the number of `proc`.
    if (HRESULT hr = fill(channel, plan, method, request, message); FAILED(hr)) return hr;
    ULONG status = 0;
    HRESULT hr = channel->Send(&message, sync, &status);
    // After a successful Send the buffer stays with the message until ndr_finish_call() frees it;
    // only a failed one is cleaned up here.
    if (FAILED(hr)) channel->FreeBuffer(&message);
    return hr;
  });
}

HRESULT ndr_finish_call(const ndr_interface& plan, const ndr_procedure& proc, IAsyncRpcChannelBuffer* channel,
                        RPCOLEMESSAGE& message, void** arguments) {
  if (HRESULT hr = clear_outs(proc, arguments); FAILED(hr)) return hr;
  DWORD context = destination_of(channel);
  HRESULT result = guarded([&]() -> HRESULT {
    // Set up before Receive, so that a failed Receive frees the buffer too.
    buffer_guard guard{channel, message};  // the reply's, or the call's that is dropped
    ULONG status = 0;
    if (HRESULT hr = channel->Receive(&message, &status); FAILED(hr)) return hr;
    return decode_reply(plan, proc, arguments, context, message);
  });
  if (FAILED(result)) release_outs(plan, proc, arguments, context);
  return result;
}

}  // namespace innkeep::rpc
