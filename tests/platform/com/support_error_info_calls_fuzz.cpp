// ISupportErrorInfo's call decoders on arbitrary bytes: what decodes encodes to bytes that
// decode to the same, and what does not is refused as bad stub data.
#include <cstdlib>

#include "support_error_info_calls.h"

namespace {

using namespace innkeep::com;

void require(bool condition) {
  if (!condition) std::abort();
}

template <class Decode, class Encode>
void check(std::span<const uint8_t> body, Decode decode, Encode encode) {
  try {
    auto decoded = decode(body);
    innkeep::byte_writer w;
    encode(w, decoded);
    require(decode(w.bytes()) == decoded);
  } catch (const support_error_info_call_error& e) {
    require(e.code() == RPC_X_BAD_STUB_DATA);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> body(data, size);
  check(body, decode_interface_supports_error_info, encode_interface_supports_error_info);
  check(body, decode_interface_supports_error_info_reply, encode_interface_supports_error_info_reply);
  return 0;
}
