// The transaction extension's decoder on arbitrary bytes: what decodes encodes to the very bytes
// it came from, and what does not is refused as a bad extension.
#include <innkeep/failure.h>
#include <innkeep/hresult.h>

#include <algorithm>
#include <cstdlib>

#include "transaction_extension.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    GUID transaction = innkeep::services::decode_transaction_extension({data, size});
    std::vector<uint8_t> again = innkeep::services::encode_transaction_extension(transaction);
    require(again.size() == size && std::equal(again.begin(), again.end(), data));
  } catch (const innkeep::DecodeError& e) {
    require(e.code() == RPC_E_INVALID_EXTENSION);
  }
  return 0;
}
