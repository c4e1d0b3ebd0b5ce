#pragma once
// The resource section's directory (platform/kernel/resource_format.md): one encoder, used by
// tools/rc, and one decoder, used by both readers (a loaded module and a module file on disk).
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <innkeep/failure.h>
#include <innkeep/hresult.h>
#include <innkeep/types.h>
#include <innkeep/win32_error.h>

namespace innkeep {

// The section's bytes do not follow the format; the message says where and how.
struct resource_format_error : DecodeError {
  explicit resource_format_error(const std::string& what) : DecodeError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), what) {}
};

// A resource type or name: a 16-bit number, or a UTF-16 string (compared without regard to
// ASCII case, as the platform compares resource names).
struct resource_key {
  bool is_number = true;
  WORD number = 0;
  std::u16string name;

  static resource_key of(WORD n) { return {true, n, {}}; }
  static resource_key of(std::u16string_view s) { return {false, 0, std::u16string(s)}; }
  // A key as the platform's A calls pass it: MAKEINTRESOURCEA(n), "#123", or a name.
  PLATFORM_API static resource_key from_ansi(LPCSTR key);
  PLATFORM_API bool matches(const resource_key& other) const;
  PLATFORM_API std::string describe() const;
};

// Entries of one type (or one type and name) share its key: a long name is kept once, however
// many resources it has.
struct resource_entry {
  std::shared_ptr<const resource_key> type;
  std::shared_ptr<const resource_key> name;
  WORD language = 0;
  std::span<const BYTE> data;
};

// A decoded directory. Its entries point into the bytes it was decoded from, which must outlive
// it; data of every entry starts on a 4-byte boundary of those bytes.
class resource_directory {
 public:
  resource_directory() = default;
  // Throws resource_format_error for anything but a well-formed section.
  PLATFORM_API static resource_directory decode(std::span<const BYTE> section);

  const std::vector<resource_entry>& entries() const { return entries_; }
  // The entry of this type and name in `language`; or, for LANG_NEUTRAL, the neutral entry,
  // else the en-US one, else the first in the section.
  // Sets *why (when given) to the missing level's ERROR_RESOURCE_*_NOT_FOUND on failure.
  PLATFORM_API const resource_entry* find(const resource_key& type, const resource_key& name, WORD language,
                                          DWORD* why = nullptr) const;
  // True when `entry` is one of this directory's entries (how handles are checked).
  PLATFORM_API bool owns(const void* entry) const;

 private:
  std::vector<resource_entry> entries_;
};

// String `index` (0 to 15) of a string table block (resource_format.md): its text, empty when
// the string is absent. The text lies in the block. Throws resource_format_error when the block
// is shorter than the lengths before that string say.
PLATFORM_API std::u16string_view table_string(std::span<const BYTE> block, unsigned index);

// One resource to encode.
struct resource_item {
  resource_key type;
  resource_key name;
  WORD language = 0;
  std::vector<BYTE> data;
};

// The section bytes for `items`. Throws std::invalid_argument for duplicate (type, name,
// language) triples or a section too large for 32-bit offsets.
PLATFORM_API std::vector<BYTE> encode_resource_section(const std::vector<resource_item>& items);

}  // namespace innkeep
