#pragma once
// Reads an ELF file's headers: finds a section by name (how the resource section is located in
// a module file, loaded or not), and checks a module file before the loader maps it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <innkeep/failure.h>
#include <innkeep/hresult.h>
#include <innkeep/types.h>
#include <innkeep/win32_error.h>

namespace innkeep {

// The file is not a 64-bit little-endian ELF file, or its headers contradict its size.
struct elf_format_error : DecodeError {
  explicit elf_format_error(const std::string& what) : DecodeError(HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), what) {}
};

struct elf_section {
  uint64_t address = 0;  // where it is mapped, relative to the load bias (sh_addr)
  uint64_t offset = 0;   // where its bytes are in the file
  uint64_t size = 0;
};

// Reads exactly `length` bytes at `offset` into `out`; false when it cannot.
using elf_reader = std::function<bool(uint64_t offset, void* out, size_t length)>;

// The section called `name` of a file of `file_size` bytes read through `read`, or nullopt when
// the file has none. Throws elf_format_error when the file is not one the platform can load.
PLATFORM_API std::optional<elf_section> find_elf_section(const elf_reader& read, uint64_t file_size,
                                                         std::string_view name);

// Checks that every segment the program headers describe lies within the file. The loader maps
// segments as the headers say, and touching a mapped page past the file's end kills the process
// (SIGBUS), so a cut or damaged module must be refused before it is handed over. Throws
// elf_format_error.
PLATFORM_API void check_elf_segments(const elf_reader& read, uint64_t file_size);

}  // namespace innkeep
