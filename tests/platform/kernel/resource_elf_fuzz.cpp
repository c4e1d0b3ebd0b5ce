// The section-header reader on arbitrary files: either a section inside the file, none, or an
// error; never a read outside the bytes.
#include <cstdlib>
#include <cstring>

#include "elf_sections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto read = [&](uint64_t offset, void* out, size_t length) {
    if (offset > size || length > size - offset) return false;
    std::memcpy(out, data + offset, length);
    return true;
  };
  try {
    auto section = innkeep::find_elf_section(read, size, ".innkeep_rsrc");
    if (section && (section->offset > size || section->size > size - section->offset)) std::abort();
  } catch (const innkeep::elf_format_error&) {
  }
  return 0;
}
