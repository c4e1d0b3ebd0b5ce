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

bool carries_out(const ndr_parameter& p) { return p.has(param_flag::is_out) && !p.has(param_flag::is_return); }

// Sends the request and hands the reply to `read`; FreeBuffer follows every GetBuffer that
// succeeded, whatever came after it.
template <class Read>
HRESULT transact(IRpcChannelBuffer* channel, const ndr_interface& plan, const ndr_procedure& proc,
                 const std::vector<uint8_t>& request, Read&& read) {
  RPCOLEMESSAGE message{};
  message.dataRepresentation = kDataRepresentation;
  message.cbBuffer = static_cast<ULONG>(request.size());
  message.iMethod = proc.number;
  if (HRESULT hr = channel->GetBuffer(&message, plan.iid); FAILED(hr)) return hr;
  struct free_buffer {
    IRpcChannelBuffer* channel;
    RPCOLEMESSAGE& message;
    ~free_buffer() { channel->FreeBuffer(&message); }
  } guard{channel, message};
  if (!request.empty()) std::memcpy(message.Buffer, request.data(), request.size());
  ULONG status = 0;
  if (HRESULT hr = channel->SendReceive(&message, &status); FAILED(hr)) return hr;
  return read(std::span<const uint8_t>(static_cast<const uint8_t*>(message.Buffer), message.cbBuffer));
}

}  // namespace

HRESULT ndr_client_call(const ndr_interface& plan, const ndr_procedure& proc, IRpcChannelBuffer* channel,
                        void** arguments) {
  // Every [out] referent is cleared before anything can fail, so a failure hands back nothing.
  for (const ndr_parameter& p : proc.parameters) {
    if (!carries_out(p)) continue;
    void* referent = out_referent(p, arguments);
    if (!referent) return RPC_X_NULL_REF_POINTER;
    if (!p.has(param_flag::is_in)) std::memset(referent, 0, out_type(p).memory_size);
  }
  DWORD context = MSHCTX_INPROC;
  channel->GetDestCtx(&context, nullptr);
  HRESULT result = guarded([&]() -> HRESULT {
    ndr_encoder request(plan, proc, arguments, context);
    for (const ndr_parameter& p : proc.parameters) {
      if (!p.has(param_flag::is_in)) continue;
      if (p.has(param_flag::is_simple_ref)) {
        void* referent = *static_cast<void**>(arguments[p.argument]);
        if (!referent) return RPC_X_NULL_REF_POINTER;
        request.value(*p.type, referent);
      } else {
        request.value(*p.type, arguments[p.argument]);
      }
    }
    return transact(channel, plan, proc, std::move(request).take(), [&](std::span<const uint8_t> bytes) -> HRESULT {
      ndr_decoder reply(plan, proc, arguments, context, bytes);
      for (const ndr_parameter& p : proc.parameters)
        if (carries_out(p)) reply.value(out_type(p), out_referent(p, arguments));
      HRESULT answer = 0;
      reply.value(*proc.result->type, &answer);
      reply.finish();
      return answer;
    });
  });
  if (FAILED(result)) {
    // Whatever a failed call decoded, and whatever a failing callee sent, goes.
    ndr_side side(plan, proc, arguments, context);
    for (const ndr_parameter& p : proc.parameters) {
      if (!carries_out(p) || p.has(param_flag::is_in)) continue;
      void* referent = out_referent(p, arguments);
      side.release(out_type(p), referent);
      std::memset(referent, 0, out_type(p).memory_size);
    }
  }
  return result;
}

}  // namespace innkeep::rpc
