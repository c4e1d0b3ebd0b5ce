// The resource section decoder on arbitrary bytes: a decoded directory's entries must lie inside
// the bytes, and lookups on it must work.
#include <cstdlib>

#include "resource_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    auto directory = innkeep::resource_directory::decode({data, size});
    for (const auto& e : directory.entries()) {
      if (e.data.data() < data || e.data.data() + e.data.size() > data + size) std::abort();
      if (directory.find(*e.type, *e.name, e.language) == nullptr) std::abort();
    }
  } catch (const innkeep::resource_format_error&) {
  }
  return 0;
}
