// The fragment joiner on a sequence of packets, as a connection would deliver them one at a time:
// every refusal is a protocol error, a joined body is the fragments' bodies in order and within
// the bound, nothing is taken after the last fragment, the joiner over the bytes at once agrees
// with the one fed packet by packet, and a joined call split again joins to the same call.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "rpc_fragments.h"

namespace {

using namespace innkeep::com;

// Small enough that seeds of a few fragments reach it.
constexpr size_t kLimit = 4096;

void require(bool condition) {
  if (!condition) std::abort();
}

std::span<const uint8_t> body_of(const rpc_packet& p) {
  if (auto* q = std::get_if<rpc_request>(&p.body)) return q->body;
  if (auto* s = std::get_if<rpc_response>(&p.body)) return s->body;
  return {};
}

bool same_call(const rpc_packet& a, const rpc_packet& b) {
  if (a.type != b.type || a.call_id != b.call_id || a.flags != b.flags || !std::ranges::equal(body_of(a), body_of(b)))
    return false;
  if (auto* q = std::get_if<rpc_request>(&a.body)) {
    auto& r = std::get<rpc_request>(b.body);
    return q->object == r.object && q->method == r.method && q->context_id == r.context_id;
  }
  return true;
}

// Joins packet by packet; the call once whole and where its last fragment ended, or nothing.
struct Joined {
  rpc_packet packet;
  size_t end;
};

std::optional<Joined> join_one_at_a_time(std::span<const uint8_t> bytes, rpc_fragment_joiner& joiner) {
  innkeep::PacketReader reader(rpc_packet_format);
  reader.feed(bytes.data(), bytes.size());
  std::vector<uint8_t> bodies;
  size_t taken = 0;
  try {
    while (auto fragment = reader.next()) {
      taken += fragment->size();
      std::optional<rpc_packet> whole = joiner.add(*fragment);
      std::span<const uint8_t> body = body_of(decode_rpc_packet(*fragment));
      bodies.insert(bodies.end(), body.begin(), body.end());
      if (whole) {
        require(std::ranges::equal(body_of(*whole), bodies));
        require(bodies.size() <= kLimit);
        require(whole->flags & rpc_flag::first_fragment && whole->flags & rpc_flag::last_fragment);
        bool refused = false;
        try {
          joiner.add(*fragment);
        } catch (const rpc_packet_error&) {
          refused = true;
        }
        require(refused);
        return Joined{*whole, taken};
      }
    }
  } catch (const rpc_packet_error& e) {
    require(e.code() == RPC_S_PROTOCOL_ERROR);
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  rpc_fragment_joiner joiner(kLimit);
  std::optional<Joined> joined = join_one_at_a_time(bytes, joiner);

  rpc_fragment_joiner at_once(kLimit);
  std::optional<rpc_packet> whole;
  try {
    whole = join_rpc_fragments(bytes, at_once);
  } catch (const rpc_packet_error& e) {
    require(e.code() == RPC_S_PROTOCOL_ERROR);
  }
  require(whole.has_value() == (joined && joined->end == size));
  if (!joined) return 0;
  if (whole) require(same_call(*whole, joined->packet));

  // Split again, at a fragment size the input picks, and joined once more.
  auto* request = std::get_if<rpc_request>(&joined->packet.body);
  size_t header = rpc_header_size + 8 + (request && request->object ? 16 : 0);
  size_t max_fragment = header + 1 + (size > 0 ? data[0] : 0);
  rpc_fragment_joiner again(kLimit);
  rpc_packet rejoined = join_rpc_fragments(encode_rpc_fragments(joined->packet, max_fragment), again);
  require(same_call(rejoined, joined->packet));
  return 0;
}
