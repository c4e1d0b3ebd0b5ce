/*
 * Carries a proxy's calls to the object's side and brings the replies back as message buffers.
 * SendReceive takes the request out of the message, passes it to the call target and has collect
 * lend the reply's results to the message; Send and Receive split the same path in two, with a
 * SentCall kept in the message between them. The in-process target here wraps the arguments in an
 * ORPC request, hands its fragments to the apartment and decodes the fragments that come back.
 * Along the way a did-not-execute flag records whether the object's side may have seen the
 * request.
 */
#include "rpc_channel.h"

#include <innkeep/entry_guard.h>
#include <innkeep/marshal.h>
#include <innkeep/win32_error.h>

#include <atomic>
#include <utility>

#include "call_completion.h"
#include "call_extensions.h"
#include "error_extension.h"
#include "object_exporter.h"
#include "orpc_header.h"
#include "rpc_fragments.h"
#include "sent_call.h"

namespace innkeep::com {
namespace {

// Starts at 1 and is shared by all channels and targets of the process, since replies are matched
// by this number alone.
std::atomic<uint32_t> call_ids{1};

// The channel's record of a buffer it gave.
std::vector<uint8_t>*& record_of(RPCOLEMESSAGE& message) {
  return reinterpret_cast<std::vector<uint8_t>*&>(message.reserved1);
}

// The reply of call `call_id` from the bytes of its fragments, as orpc_reply_of reads it.
HRESULT orpc_reply_of_fragments(std::span<const uint8_t> fragments, uint32_t call_id, OrpcReply& reply) {
  // The joined packet's body lies in the joiner, so the joiner must live until orpc_reply_of has
  // copied what it needs.
  rpc_fragment_joiner joiner;
  return orpc_reply_of(join_rpc_fragments(fragments, joiner), call_id, reply);
}

// Calls into another apartment of this process. It holds the apartment weakly, so a proxy does not
// keep it alive; each method locks it for its own duration and treats a vanished one as
// disconnected.
class ApartmentTarget final : public CallTarget {
 public:
  explicit ApartmentTarget(std::weak_ptr<Apartment> apartment) : apartment_(std::move(apartment)) {}

  HRESULT call(const GUID& ipid, uint16_t method, std::span<const uint8_t> arguments, OrpcReply& reply) override {
    // Until the apartment has the request, nothing there can have read it.
    reply.did_not_execute = true;
    std::shared_ptr<Apartment> target = apartment_.lock();
    if (!target) return RPC_E_DISCONNECTED;
    CallRequest request{outgoing_causality(), {}};
    uint32_t call_id = next_call_id();
    request.body = orpc_request_fragments(call_id, request.causality, ipid, method, arguments);
    ServingClaim claim;
    CallReply answer = target->call(std::move(request), claim.server(0));
    // give_up is asked only when the call failed. On success the flag becomes false here, and a
    // fault packet may still set it while the reply is decoded.
    reply.did_not_execute = FAILED(answer.result) && claim.give_up();
    if (FAILED(answer.result)) return answer.result;
    return orpc_reply_of_fragments(answer.body, call_id, reply);
  }
  void send(const GUID& ipid, uint16_t method, std::span<const uint8_t> arguments,
            std::shared_ptr<SentCall> sent) override {
    std::shared_ptr<Apartment> target = apartment_.lock();
    // There is no result to return from here, so this failure too goes through end, where Receive
    // finds it.
    if (!target) return sent->end(RPC_E_DISCONNECTED, OrpcReply{.did_not_execute = true});
    CallRequest request{outgoing_causality(), {}};
    uint32_t call_id = next_call_id();
    request.body = orpc_request_fragments(call_id, request.causality, ipid, method, arguments);
    ServingClaim claim;
    // The callback may run after this method has returned, so it holds its own copies of the call,
    // the claim and the id.
    target->deliver(std::move(request), claim.server(0), [sent, claim, call_id](CallReply answer) {
      OrpcReply reply;
      if (FAILED(answer.result)) {
        reply.did_not_execute = claim.give_up();
        return sent->end(answer.result, std::move(reply));
      }
      // A reply that does not decode throws; guarded turns that into a result, so the call still
      // ends and its receiver is not left waiting.
      HRESULT result = guarded([&] { return orpc_reply_of_fragments(answer.body, call_id, reply); });
      sent->end(result, std::move(reply));
    });
  }
  void post(const GUID& ipid, uint16_t method, std::span<const uint8_t> arguments) override {
    std::shared_ptr<Apartment> target = apartment_.lock();
    if (!target) return;
    CallRequest request{outgoing_causality(), {}};
    request.body = orpc_request_fragments(next_call_id(), request.causality, ipid, method, arguments);
    // Nobody waits for this reply, so it is dropped, failures included.
    target->deliver(std::move(request), serve_call, [](CallReply) {});
  }
  bool connected(const GUID& ipid) override {
    std::shared_ptr<Apartment> target = apartment_.lock();
    // An apartment can still be referenced after its teardown, so being alive is not enough: it
    // must also not be torn down, and the interface must still be exported.
    return target && !target->torn_down() && interface_exported(ipid);
  }
  DWORD context() const override { return MSHCTX_INPROC; }
  std::string address() const override { return {}; }

 private:
  const std::weak_ptr<Apartment> apartment_;
};

}  // namespace

std::shared_ptr<CallTarget> apartment_target(std::weak_ptr<Apartment> apartment) {
  return std::make_shared<ApartmentTarget>(std::move(apartment));
}

// Relaxed order is enough because only the number's uniqueness matters; it orders no other memory.
uint32_t next_call_id() { return call_ids.fetch_add(1, std::memory_order_relaxed); }

size_t arguments_offset(size_t header, size_t body_size) {
  // Rounds up to a multiple of 8: a header of 32 bytes gives 32, one of 33 gives 40. An offset
  // equal to the body's size is accepted and means no arguments.
  size_t at = (header + 7) / 8 * 8;
  if (at > body_size) throw orpc_header_error(RPC_E_INVALID_HEADER, "the body ends inside the header's padding");
  return at;
}

std::vector<uint8_t> orpc_request_fragments(uint32_t call_id, const GUID& causality, const GUID& ipid, uint16_t method,
                                            std::span<const uint8_t> arguments) {
  byte_writer body;
  encode_orpc_this(body, orpc_this{.causality = causality, .extensions = outgoing_call_extensions()});
  // The padding must match arguments_offset, by which the arguments are found again.
  body.align(8);
  body.raw(arguments);
  // The request only refers to the bytes in `body`, so that writer must outlive the encoding
  // below.
  rpc_request header{.method = method, .object = ipid, .body = body.bytes()};
  return encode_rpc_fragments(rpc_packet{.type = rpc_packet_type::request, .call_id = call_id, .body = header});
}

std::vector<uint8_t> orpc_fault_packet(uint32_t call_id, HRESULT status, bool executed) {
  // A fault always travels whole, so its one packet is both first and last.
  uint8_t flags = rpc_flag::first_fragment | rpc_flag::last_fragment;
  if (!executed) flags |= rpc_flag::did_not_execute;
  return encode_rpc_packet(rpc_packet{
      .type = rpc_packet_type::fault, .flags = flags, .call_id = call_id, .body = rpc_fault{.status = status}});
}

HRESULT orpc_reply_of(const rpc_packet& packet, uint32_t call_id, OrpcReply& reply) {
  if (packet.call_id != call_id) throw rpc_packet_error("a reply to another call");
  if (auto* fault = std::get_if<rpc_fault>(&packet.body)) {
    reply.did_not_execute = (packet.flags & rpc_flag::did_not_execute) != 0;
    // A fault whose status is not a failure code, such as 0, becomes E_FAIL; otherwise the caller
    // would take it for success and look for results.
    return FAILED(fault->status) ? fault->status : E_FAIL;
  }
  auto* response = std::get_if<rpc_response>(&packet.body);
  if (response == nullptr) throw rpc_packet_error("a reply that is neither a response nor a fault");
  orpc_decoded<orpc_that> that = decode_orpc_that(response->body);
  // Copied, because the packet's body belongs to whoever joined it. The ORPC header stays in
  // front, and `results` marks where it and its padding end.
  reply.body.assign(response->body.begin(), response->body.end());
  reply.results = arguments_offset(that.size, reply.body.size());
  reply.extensions = std::move(that.header.extensions);
  return S_OK;
}

void lend_buffer(RPCOLEMESSAGE& message, std::vector<uint8_t> bytes) {
  // Allocated before the old record is deleted, so a failed allocation leaves the message with the
  // buffer it had.
  auto* held = new std::vector<uint8_t>(std::move(bytes));
  delete record_of(message);
  record_of(message) = held;
  message.Buffer = held->data();
  message.cbBuffer = static_cast<ULONG>(held->size());
}

std::vector<uint8_t> take_buffer(RPCOLEMESSAGE& message) {
  std::vector<uint8_t> bytes;
  // The record is cleared as it is taken, so a second call finds nothing and answers an empty
  // vector.
  if (auto* held = std::exchange(record_of(message), nullptr)) {
    bytes = std::move(*held);
    delete held;
  }
  message.Buffer = nullptr;
  message.cbBuffer = 0;
  return bytes;
}

HRESULT RpcChannel::GetBuffer(RPCOLEMESSAGE* message, REFIID) {
  return guarded([&]() -> HRESULT {
    if (message == nullptr) return E_POINTER;
    // cbBuffer is the size the caller asks for. The new buffer is zero-filled, and one the message
    // already held is released.
    lend_buffer(*message, std::vector<uint8_t>(message->cbBuffer));
    return S_OK;
  });
}

namespace {

// The call Send sent with a message, until Receive takes it.
std::shared_ptr<SentCall>*& sent_of(RPCOLEMESSAGE& message) {
  // The slot holds one pointer, so it points to a shared_ptr on the heap, which whoever empties
  // the slot must delete.
  return reinterpret_cast<std::shared_ptr<SentCall>*&>(message.reserved2[0]);
}

// What the transport says of a call that did not complete.
void report_status(ULONG* status, HRESULT result, bool did_not_execute) {
  if (status != nullptr)
    *status =
        FAILED(result) && did_not_execute ? static_cast<ULONG>(RPC_S_CALL_FAILED_DNE) : static_cast<ULONG>(result);
}

}  // namespace

HRESULT RpcChannel::collect(HRESULT result, OrpcReply& reply, RPCOLEMESSAGE& message, caller_error_object& errors) {
  if (FAILED(result)) return result;
  // settle must see the results before the next line moves them to the front. With `results` 24
  // and a body of 40 bytes, it gets the last 16, and those 16 become the message's buffer.
  errors.settle(reply.extensions, std::span(reply.body).subspan(reply.results));
  reply.body.erase(reply.body.begin(), reply.body.begin() + static_cast<ptrdiff_t>(reply.results));
  lend_buffer(message, std::move(reply.body));
  return S_OK;
}

HRESULT RpcChannel::SendReceive(RPCOLEMESSAGE* message, ULONG* status) {
  OrpcReply reply;
  // Covers the refusals below, which happen before the target sees anything.
  reply.did_not_execute = true;
  HRESULT hr = guarded([&]() -> HRESULT {
    if (message == nullptr) return E_POINTER;
    // A request carries the method in 16 bits; without this check 0x10003 would be cut to 3 and
    // call another method.
    if (message->iMethod > 0xFFFF) return RPC_E_INVALIDMETHOD;
    if (!target_) return RPC_E_DISCONNECTED;
    // From here the message has no buffer; it gets one again only if the call succeeds.
    std::vector<uint8_t> request = take_buffer(*message);
    caller_error_object errors;
    // The target says whether the object's side may have read the request, also when it throws
    // (a request it cannot encode never went).
    HRESULT sent = target_->call(ipid_, static_cast<uint16_t>(message->iMethod), request, reply);
    return collect(sent, reply, *message, errors);
  });
  report_status(status, hr, reply.did_not_execute);
  return hr;
}

HRESULT RpcChannel::Send(RPCOLEMESSAGE* message, ISynchronize* sync, ULONG* status) {
  HRESULT hr = guarded([&]() -> HRESULT {
    if (message == nullptr || sync == nullptr) return E_POINTER;
    if (message->iMethod > 0xFFFF) return RPC_E_INVALIDMETHOD;
    if (!target_) return RPC_E_DISCONNECTED;
    if (sent_of(*message) != nullptr) return RPC_S_CALLPENDING;  // one call per message at a time
    std::vector<uint8_t> request = take_buffer(*message);
    auto sent = std::make_shared<SentCall>();
    // Attached before the target gets the call, because the call may already end inside send.
    attach_completion(sync, sent);
    sent_of(*message) = new std::shared_ptr<SentCall>(sent);
    // A target throws only for a request it cannot encode, which never went: the call ends so.
    HRESULT went = guarded([&] {
      target_->send(ipid_, static_cast<uint16_t>(message->iMethod), request, sent);
      return S_OK;
    });
    // Send still answers S_OK: once the call is recorded in the message, its failure is reported
    // by Receive.
    if (FAILED(went)) sent->end(went, OrpcReply{.did_not_execute = true});
    return S_OK;
  });
  // Always true here, because whatever makes Send itself fail happens before the target is given
  // the request.
  report_status(status, hr, true);
  return hr;
}

HRESULT RpcChannel::Receive(RPCOLEMESSAGE* message, ULONG* status) {
  OrpcReply reply;
  reply.did_not_execute = true;
  HRESULT hr = guarded([&]() -> HRESULT {
    if (message == nullptr) return E_POINTER;
    // Emptying the slot lets the message be used for another Send and makes a second Receive fail;
    // the unique_ptr frees the record on every way out.
    std::unique_ptr<std::shared_ptr<SentCall>> held(std::exchange(sent_of(*message), nullptr));
    if (!held) return RPC_E_UNEXPECTED;  // nothing was sent with it
    caller_error_object errors;
    HRESULT result = (*held)->take(reply);
    return collect(result, reply, *message, errors);
  });
  report_status(status, hr, reply.did_not_execute);
  return hr;
}

HRESULT RpcChannel::FreeBuffer(RPCOLEMESSAGE* message) {
  if (message == nullptr) return E_POINTER;
  // Harmless on a message without a buffer, so freeing twice is allowed.
  take_buffer(*message);
  // A sent call nobody will receive: its reply, when it comes, is dropped.
  if (std::unique_ptr<std::shared_ptr<SentCall>> held{std::exchange(sent_of(*message), nullptr)}) (*held)->cancel();
  return S_OK;
}

HRESULT RpcChannel::GetProtocolVersion(DWORD* version) {
  if (version == nullptr) return E_POINTER;
  *version = 0x00050007;  // the ORPC version its headers carry: 5.7
  return S_OK;
}

// The message plays no part, as the context is fixed when the channel is made.
HRESULT RpcChannel::GetDestCtxEx(RPCOLEMESSAGE*, DWORD* context, void** reserved) {
  return GetDestCtx(context, reserved);
}

HRESULT RpcChannel::GetDestCtx(DWORD* context, void** reserved) {
  if (context == nullptr) return E_POINTER;
  *context = context_;
  if (reserved != nullptr) *reserved = nullptr;
  return S_OK;
}

// A stub's channel has no target, so it answers S_FALSE.
HRESULT RpcChannel::IsConnected() { return target_ && target_->connected(ipid_) ? S_OK : S_FALSE; }

}  // namespace innkeep::com
