// The error object extension's decoder on arbitrary bytes: what decodes encodes to the very bytes
// it came from, and what does not is refused as a bad reply.
#include <algorithm>
#include <cstdlib>

#include "error_extension.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace innkeep::com;
  try {
    error_record record = decode_error_record({data, size});
    std::vector<uint8_t> again = encode_error_record(record);
    require(again.size() == size && std::equal(again.begin(), again.end(), data));
  } catch (const error_extension_error& e) {
    require(e.code() == RPC_E_INVALID_DATA);
  }
  return 0;
}
