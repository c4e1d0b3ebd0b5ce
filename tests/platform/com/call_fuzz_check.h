#pragma once
// What the fuzz targets of a call's byte forms check on arbitrary bytes: what decodes encodes to
// bytes that decode to the same, and what does not is refused as bad stub data.
#include <innkeep/byte_writer.h>
#include <innkeep/hresult.h>

#include <cstdint>
#include <cstdlib>
#include <span>

namespace call_fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

// `Error` is the decoders' own DecodeError.
template <class Error, class Decode, class Encode>
void check(std::span<const uint8_t> body, Decode decode, Encode encode) {
  try {
    auto decoded = decode(body);
    innkeep::byte_writer w;
    encode(w, decoded);
    require(decode(w.bytes()) == decoded);
  } catch (const Error& e) {
    require(e.code() == RPC_X_BAD_STUB_DATA);
  }
}

}  // namespace call_fuzz
