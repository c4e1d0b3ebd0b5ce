// The remote unknown's decoders on arbitrary bytes: what decodes encodes to bytes that decode
// to the same, and what does not is refused as bad stub data.
#include "call_fuzz_check.h"
#include "remote_unknown.h"

namespace {

using namespace innkeep::com;

template <class Decode, class Encode>
void check(std::span<const uint8_t> body, Decode decode, Encode encode) {
  call_fuzz::check<remote_unknown_error>(body, decode, encode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> body(data, size);
  check(
      body, [](auto b) { return decode_rem_query_interface(b, 0); }, encode_rem_query_interface);
  check(
      body, [](auto b) { return decode_rem_query_interface_reply(b, 0); }, encode_rem_query_interface_reply);
  check(
      body, [](auto b) { return decode_rem_refs(b, 0); }, encode_rem_refs);
  for (bool with_results : {true, false})
    check(
        body, [&](auto b) { return decode_rem_results_reply(b, 0, with_results); },
        [&](auto& w, const auto& reply) { encode_rem_results_reply(w, reply, with_results); });
  return 0;
}
