// The queued message's decoder on arbitrary bytes: what decodes encodes to the very bytes it came
// from, and what does not is refused as a bad message.
#include <innkeep/failure.h>
#include <innkeep/hresult.h>

#include <algorithm>
#include <cstdlib>

#include "queued_message.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    innkeep::services::QueuedMessage message = innkeep::services::decode_queued_message({data, size});
    std::vector<uint8_t> again = innkeep::services::encode_queued_message(message);
    require(again.size() == size && std::equal(again.begin(), again.end(), data));
  } catch (const innkeep::DecodeError& e) {
    require(e.code() == COMQC_E_BAD_MESSAGE);
  }
  return 0;
}
