// IClassFactory's call decoders on arbitrary bytes: what decodes encodes to bytes that decode to
// the same, and what does not is refused as bad stub data.
#include "call_fuzz_check.h"
#include "class_factory_calls.h"

namespace {

using namespace innkeep::com;

template <class Decode, class Encode>
void check(std::span<const uint8_t> body, Decode decode, Encode encode) {
  call_fuzz::check<class_factory_call_error>(body, decode, encode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> body(data, size);
  check(body, decode_create_instance, encode_create_instance);
  check(body, decode_create_instance_reply, encode_create_instance_reply);
  check(body, decode_lock_server, encode_lock_server);
  check(body, decode_lock_server_reply, encode_lock_server_reply);
  return 0;
}
