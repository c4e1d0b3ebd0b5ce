/*
 * Splits a request or response into packets of bounded size and joins such packets back into one.
 * The encoder repeats the packet's fields on each slice of the body and marks the ends with flags.
 * The joiner keeps the first fragment's fields, checks each later fragment against them and
 * gathers the bodies in its own buffer until the last arrives; join_rpc_fragments feeds it from a
 * single run of bytes. Packets refer to their bodies without owning them, so the bytes behind a
 * packet must outlive it.
 */
#include "rpc_fragments.h"

#include <string>

namespace innkeep::com {
namespace {

constexpr uint8_t kEnds = rpc_flag::first_fragment | rpc_flag::last_fragment;

[[noreturn]] void fail(const std::string& what) { throw rpc_packet_error(what); }

// Only these two types may be split; others must fit one packet.
bool fragmented(rpc_packet_type type) { return type == rpc_packet_type::request || type == rpc_packet_type::response; }

std::string type_name(rpc_packet_type type) {
  switch (type) {
    case rpc_packet_type::request: return "request";
    case rpc_packet_type::response: return "response";
    case rpc_packet_type::fault: return "fault";
    default: return "packet of type " + std::to_string(static_cast<unsigned>(type));
  }
}

// The body of a request or response; nothing for the other types.
std::span<const uint8_t> body_of(const rpc_packet& packet) {
  if (auto* q = std::get_if<rpc_request>(&packet.body)) return q->body;
  if (auto* s = std::get_if<rpc_response>(&packet.body)) return s->body;
  return {};
}

// Stores a reference to `body`, not a copy, and leaves packets of other types unchanged.
void set_body(rpc_packet& packet, std::span<const uint8_t> body, uint32_t alloc_hint) {
  if (auto* q = std::get_if<rpc_request>(&packet.body)) {
    q->body = body;
    q->alloc_hint = alloc_hint;
  } else if (auto* s = std::get_if<rpc_response>(&packet.body)) {
    s->body = body;
    s->alloc_hint = alloc_hint;
  }
}

// What every fragment of a call repeats beyond its type and call id.
void check_repeated(const rpc_packet& first, const rpc_packet& next, const std::string& which) {
  // The caller must have compared the packet types already: std::get throws its own exception, not
  // rpc_packet_error, when `next` holds another kind of body.
  if (auto* q = std::get_if<rpc_request>(&first.body)) {
    auto& n = std::get<rpc_request>(next.body);
    if (n.object != q->object) fail(which + " names another object than the call's first");
    if (n.method != q->method)
      fail(which + " calls method " + std::to_string(n.method) + " where the call's first called " +
           std::to_string(q->method));
    if (n.context_id != q->context_id) fail(which + " names another context than the call's first");
  } else if (auto* s = std::get_if<rpc_response>(&first.body)) {
    if (std::get<rpc_response>(next.body).context_id != s->context_id)
      fail(which + " names another context than the call's first");
  }
}

}  // namespace

std::vector<uint8_t> encode_rpc_fragments(const rpc_packet& packet, size_t max_fragment) {
  byte_writer out;
  std::span<const uint8_t> body = body_of(packet);
  auto* request = std::get_if<rpc_request>(&packet.body);
  // What each fragment spends before its body; a request that names an object spends 16 bytes more
  // on the GUID.
  size_t header = rpc_header_size + 8 + (request && request->object ? sizeof(GUID) : 0);
  if (!fragmented(packet.type)) {
    append_rpc_packet(out, packet);
    return std::move(out).bytes();
  }
  // A fragment that held only the header would leave a slice of 0, by which the count below would
  // divide.
  if (max_fragment > rpc_max_fragment_size || max_fragment <= header)
    throw Failure(E_INVALIDARG, "RPC fragments: a fragment of " + std::to_string(max_fragment) + " bytes where " +
                                    std::to_string(header + 1) + " to 65535 hold a packet with a body");
  if (body.size() > rpc_joined_body_limit)
    throw Failure(E_INVALIDARG, "RPC fragments: a body of " + std::to_string(body.size()) + " bytes, past the " +
                                    std::to_string(rpc_joined_body_limit) + " a peer joins");
  size_t slice = max_fragment - header;
  // Rounds up, and an empty body still needs one packet. With a slice of 100, a body of 250 bytes
  // gives (250 + 99) / 100 = 3 fragments.
  size_t count = body.empty() ? 1 : (body.size() + slice - 1) / slice;
  out.reserve(body.size() + count * header);
  rpc_packet fragment = packet;
  for (size_t i = 0, at = 0; i < count; ++i, at += slice) {
    // The packet's own end flags are removed first, then set by position; a lone fragment gets
    // both.
    fragment.flags = (packet.flags & ~kEnds) | (i == 0 ? rpc_flag::first_fragment : 0) |
                     (i + 1 == count ? rpc_flag::last_fragment : 0);
    // The hint counts the bytes from this slice on: for 250 bytes in slices of 100 the hints are
    // 250, 150 and 50.
    set_body(fragment, body.subspan(at, std::min(slice, body.size() - at)), static_cast<uint32_t>(body.size() - at));
    append_rpc_packet(out, fragment);
  }
  return std::move(out).bytes();
}

std::optional<rpc_packet> rpc_fragment_joiner::add(std::span<const uint8_t> fragment) {
  if (stage_ == stage::joined) fail("a fragment after the call's last");
  if (stage_ == stage::refused) fail("a fragment of a call already refused");
  stage_ = stage::refused;  // until the fragment is taken

  rpc_packet next = decode_rpc_packet(fragment);
  bool first = next.flags & rpc_flag::first_fragment;
  bool last = next.flags & rpc_flag::last_fragment;
  std::string which = "fragment " + std::to_string(fragments_ + 1);
  if (fragments_ == 0) {
    if (!first) fail("the call's first fragment lacks the first-fragment flag");
    if (!last && !fragmented(next.type)) fail("a " + type_name(next.type) + " in fragments: it comes whole");
    first_ = next;
    // The body refers to the caller's bytes, which may be gone by the next call, so the kept copy
    // lets go of it.
    set_body(first_, {}, 0);
  } else {
    if (first) fail(which + " carries the first-fragment flag");
    // Must come before check_repeated, which relies on equal types.
    if (next.type != first_.type)
      fail(which + " is a " + type_name(next.type) + " in a call of " + type_name(first_.type) + "s");
    if (next.call_id != first_.call_id)
      fail(which + " belongs to call " + std::to_string(next.call_id) + ", not " + std::to_string(first_.call_id));
    check_repeated(first_, next, which);
  }
  std::span<const uint8_t> body = body_of(next);
  // An empty body is accepted only in a call of a single packet. Elsewhere it would add nothing,
  // and a peer could send such fragments without ever reaching the limit.
  if (body.empty() && !(first && last)) fail(which + " carries no body");
  // Written as a subtraction so that no sum can overflow; body_ never exceeds limit_, so the
  // difference cannot wrap.
  if (body.size() > limit_ - body_.size())
    fail(which + " takes the call's body past the bound of " + std::to_string(limit_) + " bytes");
  body_.insert(body_.end(), body.begin(), body.end());
  ++fragments_;
  if (!last) {
    // Only a fragment that passed all checks reopens the joiner; a throw above leaves it refused.
    stage_ = stage::joining;
    return std::nullopt;
  }
  stage_ = stage::joined;
  rpc_packet whole = first_;
  whole.flags |= rpc_flag::last_fragment;
  // The packet refers to body_, which no longer changes because the joined stage refuses further
  // fragments.
  set_body(whole, body_, static_cast<uint32_t>(body_.size()));
  return whole;
}

rpc_packet join_rpc_fragments(std::span<const uint8_t> bytes, rpc_fragment_joiner& joiner) {
  for (size_t at = 0; at < bytes.size();) {
    std::span<const uint8_t> rest = bytes.subspan(at);
    // Each fragment's header gives its length, which is the only way to find where the next one
    // starts.
    size_t length = decode_rpc_header(rest).fragment_length;
    if (length > rest.size())
      fail("a fragment of " + std::to_string(length) + " bytes at offset " + std::to_string(at) + " where " +
           std::to_string(rest.size()) + " remain");
    std::optional<rpc_packet> whole = joiner.add(rest.first(length));
    at += length;
    if (whole) {
      // One call is expected, so anything after its last fragment is refused rather than ignored.
      if (at != bytes.size()) fail(std::to_string(bytes.size() - at) + " bytes after the call's last fragment");
      return std::move(*whole);
    }
  }
  // Reached when the bytes run out with no last fragment seen; fail does not return, so no value
  // is needed here.
  fail(bytes.empty() ? "no fragment where a call was expected" : "the bytes end before the call's last fragment");
}

}  // namespace innkeep::com
