#pragma once
// Calls larger than one packet. A request or response whose body does not fit one packet travels
// in fragments: the first with the first-fragment flag, the last with the last-fragment flag,
// each with the call's id, a slice of the body and its own allocation hint (the body's bytes from
// its slice on, so the whole body's size on the first); a request repeats its object and method
// in each. Every other packet (a fault among them) is whole in one.
//
// The fragments of a call lie one after the other, as a connection carries them: a socket writes
// them as they are, and a call between apartments of this process carries them as its bytes, so
// a call that fits one packet is exactly that packet.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rpc_packet.h"

namespace innkeep::com {

// The most body a joiner takes for one call. A joiner holds what has come of a call until its
// last fragment, so without a bound a peer could make the exporter hold as much memory as it
// likes by never ending one. 64 MiB is a thousand times the texts and records this system's
// calls carry, a thousand full fragments, and still what a process can hold for each of a few
// connections at once.
constexpr size_t rpc_joined_body_limit = size_t{64} << 20;

// `packet` in fragments of at most `max_fragment` bytes each (a request or a response), or whole
// (any other type). Its flags go on every fragment but first and last, which
// mark the ends; the allocation hint it holds is replaced. Throws Failure (E_INVALIDARG) for a
// body past rpc_joined_body_limit, which no peer would join, for a fragment size that leaves no
// room for a byte of body, and for what encode_rpc_packet refuses.
PLATFORM_API std::vector<uint8_t> encode_rpc_fragments(const rpc_packet& packet,
                                                       size_t max_fragment = rpc_max_fragment_size);

// Joins the fragments of one call, given one packet at a time as they arrive. Each is checked
// against the first: the same packet type and call id, the first-fragment flag on the first
// alone, for a request the same object, method and context, for a response the same context; a
// fragment after the last, an empty one inside a call, a type other than request and response
// in more than one packet, and a body past the limit are refused. A refusal is rpc_packet_error,
// after which the joiner takes nothing more.
class PLATFORM_API rpc_fragment_joiner {
 public:
  explicit rpc_fragment_joiner(size_t limit = rpc_joined_body_limit) : limit_(limit) {}
  rpc_fragment_joiner(const rpc_fragment_joiner&) = delete;
  rpc_fragment_joiner& operator=(const rpc_fragment_joiner&) = delete;

  // Takes the next fragment (exactly one packet's bytes). Once the last is in, the whole packet:
  // the first fragment's fields with both end flags, its body held by the joiner for as long as
  // the joiner lives. Nothing before that.
  std::optional<rpc_packet> add(std::span<const uint8_t> fragment);
  // How many fragments it has taken.
  size_t fragments() const { return fragments_; }

 private:
  enum class stage { joining, joined, refused };

  size_t limit_;
  size_t fragments_ = 0;
  stage stage_ = stage::joining;
  rpc_packet first_;
  std::vector<uint8_t> body_;
};

// The one call whose fragments `bytes` holds one after the other, joined by `joiner`; the bytes
// must end with its last fragment. Throws rpc_packet_error.
PLATFORM_API rpc_packet join_rpc_fragments(std::span<const uint8_t> bytes, rpc_fragment_joiner& joiner);

}  // namespace innkeep::com
