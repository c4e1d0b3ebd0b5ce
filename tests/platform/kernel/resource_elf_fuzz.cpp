// The ELF header readers on arbitrary files: the section finder gives a section inside the file,
// none, or an error; the segment check passes only a file whose every segment it holds. Neither
// ever reads outside the bytes.
#include <elf.h>

#include <cstdlib>
#include <cstring>

#include "elf_sections.h"

namespace {

// What the loader would map of a file the check passed: every segment within the file.
void require_segments_inside(const uint8_t* data, size_t size) {
  Elf64_Ehdr header;
  std::memcpy(&header, data, sizeof header);
  for (size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, data + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset) std::abort();
  }
}

}  // namespace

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
  try {
    innkeep::check_elf_segments(read, size);
    require_segments_inside(data, size);
  } catch (const innkeep::elf_format_error&) {
  }
  return 0;
}
