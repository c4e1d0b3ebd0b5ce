// The packet decoder and the packet format on arbitrary bytes: a decoded body lies inside the
// packet, a decoded packet encodes to bytes that decode to the same encoding again, and a
// PacketReader of the format hands out only packets of the lengths their headers say, never
// more than the bytes it was given.
#include <cstdlib>
#include <variant>

#include "rpc_packet.h"

namespace {

using namespace innkeep::com;

void require(bool condition) {
  if (!condition) std::abort();
}

bool inside(std::span<const uint8_t> whole, std::span<const uint8_t> part) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void check_packet(std::span<const uint8_t> bytes) {
  try {
    rpc_packet p = decode_rpc_packet(bytes);
    if (auto* q = std::get_if<rpc_request>(&p.body)) require(inside(bytes, q->body));
    if (auto* s = std::get_if<rpc_response>(&p.body)) require(inside(bytes, s->body));
    auto again = encode_rpc_packet(p);
    require(encode_rpc_packet(decode_rpc_packet(again)) == again);
  } catch (const rpc_packet_error& e) {
    require(e.code() == RPC_S_PROTOCOL_ERROR);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_packet({data, size});

  innkeep::PacketReader stream(rpc_packet_format);
  size_t half = size / 2, taken = 0;
  try {
    for (std::span<const uint8_t> chunk : {std::span(data, half), std::span(data + half, size - half)}) {
      stream.feed(chunk.data(), chunk.size());
      while (auto p = stream.next()) {
        require(p->size() >= rpc_header_size);
        require(decode_rpc_header(*p).fragment_length == p->size());
        taken += p->size();
        check_packet(*p);
      }
    }
    require(taken + stream.pending() == size);
  } catch (const innkeep::DecodeError&) {
    require(taken <= size);
  }
  return 0;
}
