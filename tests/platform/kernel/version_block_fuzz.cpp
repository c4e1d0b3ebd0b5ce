// The version-record walker on arbitrary bytes, with the queries the system makes.
#include "version_queries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  query_version_record({data, size});
  return 0;
}
