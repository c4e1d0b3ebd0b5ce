// The ORPC header decoders on arbitrary bytes: a decoded header ends inside the body, and it
// encodes to bytes that decode to the same header and size.
#include <cstdlib>

#include "orpc_header.h"

namespace {

using namespace innkeep::com;

void require(bool condition) {
  if (!condition) std::abort();
}

template <class Header>
void check(std::span<const uint8_t> body, orpc_decoded<Header> (*decode)(std::span<const uint8_t>),
           void (*encode)(innkeep::byte_writer&, const Header&)) {
  try {
    auto decoded = decode(body);
    require(decoded.size <= body.size());
    innkeep::byte_writer w;
    encode(w, decoded.header);
    auto again = decode(w.bytes());
    require(again.header == decoded.header && again.size == w.size());
  } catch (const orpc_header_error& e) {
    require(e.code() == RPC_E_INVALID_HEADER || e.code() == RPC_E_INVALID_EXTENSION);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check<orpc_this>({data, size}, decode_orpc_this, encode_orpc_this);
  check<orpc_that>({data, size}, decode_orpc_that, encode_orpc_that);
  return 0;
}
