// The remote unknown's decoders on arbitrary bytes: what decodes encodes to bytes that decode
// to the same, and what does not is refused as bad stub data.
#include <cstdlib>

#include "remote_unknown.h"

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
  } catch (const remote_unknown_error& e) {
    require(e.code() == RPC_X_BAD_STUB_DATA);
  }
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
