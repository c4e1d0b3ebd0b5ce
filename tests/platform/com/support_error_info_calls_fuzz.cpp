// ISupportErrorInfo's call decoders on arbitrary bytes: what decodes encodes to bytes that
// decode to the same, and what does not is refused as bad stub data.
#include "call_fuzz_check.h"
#include "support_error_info_calls.h"

namespace {

using namespace innkeep::com;

template <class Decode, class Encode>
void check(std::span<const uint8_t> body, Decode decode, Encode encode) {
  call_fuzz::check<support_error_info_call_error>(body, decode, encode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> body(data, size);
  check(body, decode_interface_supports_error_info, encode_interface_supports_error_info);
  check(body, decode_interface_supports_error_info_reply, encode_interface_supports_error_info_reply);
  return 0;
}
