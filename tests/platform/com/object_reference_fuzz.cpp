// The object-reference decoder on arbitrary bytes: a decoded reference ends inside them, and it
// encodes to bytes that decode to the same reference, all of them.
#include <cstdlib>

#include "object_reference.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace innkeep::com;
  try {
    auto decoded = decode_object_reference({data, size});
    require(decoded.size <= size);
    auto bytes = encode_object_reference(decoded.reference);
    auto again = decode_object_reference(bytes);
    require(again.reference == decoded.reference && again.size == bytes.size());
  } catch (const object_reference_error& e) {
    require(e.code() == RPC_E_INVALID_OBJREF);
  }
  return 0;
}
