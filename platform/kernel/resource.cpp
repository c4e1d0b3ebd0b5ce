// Resource lookups over the decoded directory of a module (resource_image.h). An HRSRC is the
// address of a directory entry, checked against the module's directory before it is used.
#include <innkeep/resource.h>

#include <cstring>
#include <optional>
#include <string_view>

#include <innkeep/codepage.h>
#include <innkeep/entry_guard.h>
#include <innkeep/win32_error.h>

#include "resource_image.h"

using namespace innkeep;

namespace {

// Turns a caller's HRSRC back into an entry, or returns null with the load error set: directory()
// reports a missing or malformed section, and this function a foreign handle.
const resource_entry* entry_of(const resource_image& image, HRSRC resource) {
  const resource_directory* directory = image.directory();
  if (!directory) return nullptr;
  if (!directory->owns(resource)) {
    set_load_error(ERROR_INVALID_HANDLE, image.path() + ": the resource handle is not one of this module's");
    return nullptr;
  }
  // The cast holds because owns() has matched the address to the start of an element in the entry
  // list.
  return reinterpret_cast<const resource_entry*>(resource);
}

// String `id` of the module's string table: blocks of 16 length-prefixed UTF-16 strings,
// block id / 16 + 1 holding the ids from (block - 1) * 16. An absent or empty string is nullopt.
std::optional<std::u16string_view> find_string(HINSTANCE instance, UINT id) {
  if (id > 0xFFFFF) {
    set_load_error(ERROR_RESOURCE_NAME_NOT_FOUND, "string id " + std::to_string(id) + " is beyond the string table");
    return std::nullopt;
  }
  // Blocks are numbered from 1: id 37 is in block 37 / 16 + 1 = 3, at index 37 % 16 = 5.
  HRSRC block = FindResourceA(instance, MAKEINTRESOURCEA(id / 16 + 1), RT_STRING);
  if (!block) return std::nullopt;
  try {
    // The handle has just come from FindResourceA, so it is cast without the entry_of check.
    // table_string throws when the block ends before the wanted string does.
    std::u16string_view text = table_string(reinterpret_cast<const resource_entry*>(block)->data, id % 16);
    if (!text.empty()) return text;
  } catch (const resource_format_error&) {
    set_load_error(ERROR_INVALID_DATA, "string table block " + std::to_string(id / 16 + 1) + " is truncated");
    return std::nullopt;
  }
  // Reached when the block exists but the slot has length 0, which is how a block marks an id it
  // does not define.
  set_load_error(ERROR_RESOURCE_NAME_NOT_FOUND, "string " + std::to_string(id) + " is not in the string table");
  return std::nullopt;
}

// How many leading bytes of UTF-8 `text` fit in `room` bytes without splitting a character.
size_t fitting_prefix(std::string_view text, size_t room) {
  if (text.size() <= room) return text.size();
  // text[n] is the first byte left out; while it is a continuation byte the cut would fall inside
  // a character. For 61 C3 A9 with room 2, text[2] is A9, so n drops to 1 and only the 61 is kept.
  size_t n = room;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

// The two calls take name and type in opposite order, so the arguments are swapped here. Language
// 0 lets find() choose by its own preference.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) { return FindResourceExA(module, type, name, 0); }

HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
  return innkeep::guarded_value<HRSRC>(nullptr, ERROR_INTERNAL_ERROR, [&]() -> HRSRC {
    if (type == nullptr || name == nullptr) {
      set_load_error(ERROR_INVALID_PARAMETER, "FindResourceExA: no type or name given");
      return nullptr;
    }
    auto image = resources_of(module);
    if (!image) return nullptr;
    const resource_directory* directory = image->directory();
    if (!directory) return nullptr;
    auto t = resource_key::from_ansi(type);
    auto n = resource_key::from_ansi(name);
    // find() fills this in only on failure, telling a missing type, name or language apart.
    DWORD why = 0;
    const resource_entry* entry = directory->find(t, n, language, &why);
    if (!entry) {
      set_load_error(why, image->path() + ": no resource " + t.describe() + " " + n.describe() +
                              (language ? " in language " + std::to_string(language) : std::string()));
      return nullptr;
    }
    return reinterpret_cast<HRSRC>(const_cast<resource_entry*>(entry));
  });
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  return innkeep::guarded_value<HGLOBAL>(nullptr, ERROR_INTERNAL_ERROR, [&]() -> HGLOBAL {
    auto image = resources_of(module);
    if (!image) return nullptr;
    const resource_entry* entry = entry_of(*image, resource);
    if (!entry) return nullptr;
    // The handle is the address of the resource bytes themselves. The const is cast away only to
    // fit the signature; the bytes are not for writing.
    return const_cast<BYTE*>(entry->data.data());
  });
}

// LoadResource already returned the address of the data, so there is nothing to lock.
LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  return innkeep::guarded_value<DWORD>(0, ERROR_INTERNAL_ERROR, [&]() -> DWORD {
    auto image = resources_of(module);
    if (!image) return 0;
    const resource_entry* entry = entry_of(*image, resource);
    // An empty resource also gives 0, so the return value alone does not tell it from a failure.
    // The cast loses nothing, since sizes are read from 32-bit fields.
    return entry ? static_cast<DWORD>(entry->data.size()) : 0;
  });
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int capacity) {
  return innkeep::guarded_value<int>(0, ERROR_INTERNAL_ERROR, [&]() -> int {
    if (buffer == nullptr || capacity < 0) {
      set_load_error(ERROR_INVALID_PARAMETER, "LoadStringW: no buffer");
      return 0;
    }
    auto text = find_string(instance, id);
    // In this mode `buffer` is the address of a pointer, not of characters. The text has no
    // terminator of its own, so the caller needs the returned length.
    if (capacity == 0) {
      // The caller asked for the text in place: a read-only pointer into the module's resources.
      *reinterpret_cast<const char16_t**>(buffer) = text ? text->data() : nullptr;
      return text ? static_cast<int>(text->size()) : 0;
    }
    // One unit is kept for the terminator: capacity 5 with a 9-unit string copies 4 and returns 4.
    // A missing string leaves an empty, terminated buffer and returns 0.
    size_t n = text ? std::min(text->size(), static_cast<size_t>(capacity) - 1) : 0;
    if (n) std::memcpy(buffer, text->data(), n * sizeof(char16_t));
    buffer[n] = 0;
    return static_cast<int>(n);
  });
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int capacity) {
  return innkeep::guarded_value<int>(0, ERROR_INTERNAL_ERROR, [&]() -> int {
    // Unlike LoadStringW, a capacity of 0 is an error here: the UTF-8 text is made for this call,
    // so there is nothing in place to point at. It also keeps `capacity - 1` below from wrapping.
    if (buffer == nullptr || capacity <= 0) {
      set_load_error(ERROR_INVALID_PARAMETER, "LoadStringA: no buffer");
      return 0;
    }
    auto text = find_string(instance, id);
    std::string bytes = text ? to_utf8(*text) : std::string();
    size_t n = fitting_prefix(bytes, static_cast<size_t>(capacity) - 1);
    std::memcpy(buffer, bytes.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
  });
}
