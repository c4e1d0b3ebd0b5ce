// The version-record walker on arbitrary bytes, with the queries the system makes.
#include <cstdlib>

#include <innkeep/version.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const char* path : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904B0\\CompanyName",
                           "\\StringFileInfo\\040904B0\\OLESelfRegister"}) {
    auto value = innkeep::find_version_value({data, size}, path);
    if (value && (value->offset > size || value->size > size - value->offset)) std::abort();
  }
  return 0;
}
