/*
 * Validates 64-bit little-endian ELF files and finds sections by name, fetching bytes through the
 * caller's read callback. The two entry points are independent: one walks the program headers and
 * checks that the segments lie within the file, the other walks the section headers and the name
 * table. Offsets and lengths taken from the file are compared with its size before they are used
 * to read. A malformed file throws elf_format_error, while a section that is not there gives
 * nullopt.
 */
#include "elf_sections.h"

#include <elf.h>
#include <innkeep/byte_reader.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace innkeep {
namespace {

[[noreturn]] void fail(const std::string& message) { throw elf_format_error(message); }

// Subtracts instead of adding, because offset + length can wrap. Offset 16 with length 2^64 - 8
// would sum to 8 and seem to fit a 100-byte file; here the length is compared with 84 and refused.
// The first test keeps the subtraction from going below zero.
bool fits(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// A section whose bytes the file really holds (a NOBITS section holds none).
void check_in_file(const Elf64_Shdr& s, uint64_t file_size, const char* what) {
  if (s.sh_type != SHT_NOBITS && !fits(s.sh_offset, s.sh_size, file_size))
    fail(std::string(what) + " lies outside the file");
}

struct elf_fault {
  static elf_format_error error(const byte_read_fault& fault) {
    return elf_format_error(std::string(fault.what) + " lies outside the file");
  }
};
using header_reader = byte_reader<elf_fault>;

// `length` bytes at `offset` of the file, checked to lie within it.
std::vector<uint8_t> read_part(const elf_reader& read, uint64_t file_size, uint64_t offset, uint64_t length,
                               const char* what) {
  // Checked before the allocation, so a bad length cannot ask for more memory than the file's
  // size.
  if (!fits(offset, length, file_size)) fail(std::string(what) + " lies outside the file");
  std::vector<uint8_t> bytes(length);
  if (length != 0 && !read(offset, bytes.data(), length)) fail(std::string("cannot read ") + what);
  return bytes;
}

}  // namespace

void check_elf_segments(const elf_reader& read, uint64_t file_size) {
  std::vector<uint8_t> header_bytes = read_part(read, file_size, 0, sizeof(Elf64_Ehdr), "the ELF header");
  header_reader header(header_bytes.data(), header_bytes.size());
  if (std::memcmp(header.bytes_at(0, SELFMAG, "the ELF magic").data(), ELFMAG, SELFMAG) != 0)
    fail("not an ELF file (bad magic)");
  if (header.u8_at(EI_CLASS, "the ELF class") != ELFCLASS64 || header.u8_at(EI_DATA, "the byte order") != ELFDATA2LSB)
    fail("not a 64-bit little-endian ELF file");
  uint64_t table = header.u64_at(offsetof(Elf64_Ehdr, e_phoff), "the program header offset");
  uint16_t entry = header.u16_at(offsetof(Elf64_Ehdr, e_phentsize), "the program header size");
  uint16_t count = header.u16_at(offsetof(Elf64_Ehdr, e_phnum), "the program header count");
  if (count == 0) fail("the file has no program headers: nothing to load");
  if (entry != sizeof(Elf64_Phdr)) fail("unexpected program header size");
  // The count has 16 bits, so the product is at most 65,535 * 56 = 3,669,960 and cannot overflow.
  std::vector<uint8_t> table_bytes =
      read_part(read, file_size, table, uint64_t{count} * sizeof(Elf64_Phdr), "the program headers");
  header_reader segments(table_bytes.data(), table_bytes.size());
  for (size_t i = 0; i < count; ++i) {
    header_reader segment = segments.part(i * sizeof(Elf64_Phdr), sizeof(Elf64_Phdr), "a program header");
    uint64_t offset = segment.u64_at(offsetof(Elf64_Phdr, p_offset), "a segment's offset");
    uint64_t in_file = segment.u64_at(offsetof(Elf64_Phdr, p_filesz), "a segment's size in the file");
    uint64_t in_memory = segment.u64_at(offsetof(Elf64_Phdr, p_memsz), "a segment's size in memory");
    // Applies to segments of every type, not just the loadable ones.
    if (!fits(offset, in_file, file_size)) fail("segment " + std::to_string(i) + " lies outside the file (cut short?)");
    // More memory than file bytes is normal, as the loader zero-fills the rest; the reverse has no
    // room for its bytes.
    if (segment.u32_at(offsetof(Elf64_Phdr, p_type), "a segment's type") == PT_LOAD && in_file > in_memory)
      fail("segment " + std::to_string(i) + " holds more bytes in the file than in memory");
  }
}

std::optional<elf_section> find_elf_section(const elf_reader& read, uint64_t file_size, std::string_view name) {
  Elf64_Ehdr header;
  if (file_size < sizeof header || !read(0, &header, sizeof header)) fail("the file is too short to be an ELF file");
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) fail("not an ELF file (bad magic)");
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
    fail("not a 64-bit little-endian ELF file");
  if (header.e_shoff == 0) return std::nullopt;  // no section headers: nothing to find
  if (header.e_shentsize != sizeof(Elf64_Shdr)) fail("unexpected section header size");

  // Read ahead of the table because it may hold the real section count and name table index, which
  // are needed to size the table.
  Elf64_Shdr first;
  if (!fits(header.e_shoff, sizeof first, file_size) || !read(header.e_shoff, &first, sizeof first))
    fail("the section headers lie outside the file");
  // Counts beyond 16 bits live in the first header (extended numbering).
  uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
  uint64_t names_index = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
  // An extended count has 64 bits, so the product can wrap: 2^58 headers of 64 bytes come to 0 and
  // pass fits(). The division catches that, and it also bounds the allocation below.
  if (count == 0 || !fits(header.e_shoff, count * sizeof(Elf64_Shdr), file_size) ||
      count > file_size / sizeof(Elf64_Shdr))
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
    // Both tests are needed: looking for ".text", the first five characters of ".text.hot" match,
    // but the next is '.' and not NUL. compare() stops at the table's end, so a name cut short
    // there differs, and the index is read only after a full match.
    if (names.compare(s.sh_name, name.size(), name) != 0 || names[s.sh_name + name.size()] != '\0') continue;
    // Only the matching section is checked, so a bad range in an unrelated one does not stop the
    // lookup. The first match in header order is the answer.
    check_in_file(s, file_size, "the section");
    if (s.sh_type == SHT_NOBITS) fail("the section holds no bytes");
    return elf_section{s.sh_addr, s.sh_offset, s.sh_size};
  }
  return std::nullopt;
}

}  // namespace innkeep
