#include "elf_sections.h"

#include <elf.h>

#include <cstring>
#include <string>
#include <vector>

namespace innkeep {
namespace {

[[noreturn]] void fail(const std::string& message) { throw elf_format_error(message); }

bool fits(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// A section whose bytes the file really holds (a NOBITS section holds none).
void check_in_file(const Elf64_Shdr& s, uint64_t file_size, const char* what) {
  if (s.sh_type != SHT_NOBITS && !fits(s.sh_offset, s.sh_size, file_size))
    fail(std::string(what) + " lies outside the file");
}

}  // namespace

std::optional<elf_section> find_elf_section(const elf_reader& read, uint64_t file_size, std::string_view name) {
  Elf64_Ehdr header;
  if (file_size < sizeof header || !read(0, &header, sizeof header)) fail("the file is too short to be an ELF file");
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) fail("not an ELF file (bad magic)");
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
    fail("not a 64-bit little-endian ELF file");
  if (header.e_shoff == 0) return std::nullopt;  // no section headers: nothing to find
  if (header.e_shentsize != sizeof(Elf64_Shdr)) fail("unexpected section header size");

  Elf64_Shdr first;
  if (!fits(header.e_shoff, sizeof first, file_size) || !read(header.e_shoff, &first, sizeof first))
    fail("the section headers lie outside the file");
  // Counts beyond 16 bits live in the first header (extended numbering).
  uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
  uint64_t names_index = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
  if (count == 0 || !fits(header.e_shoff, count * sizeof(Elf64_Shdr), file_size) || count > file_size / sizeof(Elf64_Shdr))
    fail("the section headers lie outside the file");
  if (names_index == SHN_UNDEF || names_index >= count) fail("the section name table is missing");

  std::vector<Elf64_Shdr> sections(count);
  if (!read(header.e_shoff, sections.data(), count * sizeof(Elf64_Shdr))) fail("cannot read the section headers");
  const Elf64_Shdr& names_header = sections[names_index];
  check_in_file(names_header, file_size, "the section name table");
  if (names_header.sh_type == SHT_NOBITS) fail("the section name table holds no bytes");
  std::string names(names_header.sh_size, '\0');
  if (!names.empty() && !read(names_header.sh_offset, names.data(), names.size()))
    fail("cannot read the section name table");

  // A name runs past the table when no NUL follows its start. Searching for each name's end
  // would scan the table once per section: every header may name the same long text.
  size_t last_nul = names.rfind('\0');
  for (const auto& s : sections) {
    if (s.sh_name >= names.size()) continue;
    if (last_nul == std::string::npos || s.sh_name > last_nul) fail("a section name runs past the name table");
    if (names.compare(s.sh_name, name.size(), name) != 0 || names[s.sh_name + name.size()] != '\0') continue;
    check_in_file(s, file_size, "the section");
    if (s.sh_type == SHT_NOBITS) fail("the section holds no bytes");
    return elf_section{s.sh_addr, s.sh_offset, s.sh_size};
  }
  return std::nullopt;
}

}  // namespace innkeep
