// FormatMessageA/W over the system message table.
#include "message_table.h"

#include <innkeep/codepage.h>
#include <innkeep/entry_guard.h>
#include <innkeep/format_message.h>
#include <innkeep/local_memory.h>
#include <innkeep/locale.h>
#include <innkeep/win32_error.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kSupportedFlags =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;

// The table is en-US, which is also the user's and the system's default language here.
bool table_language(DWORD language) {
  return language == 0 || language == MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT) ||
         language == MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT) ||
         language == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
}

DWORD fail(DWORD error) {
  SetLastError(error);
  return 0;
}

std::string in_code_units(const char* text, char) { return text; }
std::u16string in_code_units(const char* text, char16_t) { return innkeep::to_utf16(text); }

template <typename Char>
DWORD format_message(DWORD flags, DWORD message_id, DWORD language, Char* buffer, DWORD size) {
  const bool allocate = (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
  Char** allocated = reinterpret_cast<Char**>(buffer);
  if (buffer == nullptr || (flags & ~kSupportedFlags) != 0 || (flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0)
    return fail(ERROR_INVALID_PARAMETER);
  if (allocate) *allocated = nullptr;
  const char* text = innkeep::system_message(message_id);
  if (text == nullptr) return fail(ERROR_MR_MID_NOT_FOUND);
  if (!table_language(language)) return fail(ERROR_RESOURCE_LANG_NOT_FOUND);
  // Every '%' in the table begins an insert (the table's build step sees to it), and no
  // arguments are read to fill one.
  if ((flags & FORMAT_MESSAGE_IGNORE_INSERTS) == 0 && std::strchr(text, '%') != nullptr)
    return fail(ERROR_INVALID_PARAMETER);

  const auto converted = in_code_units(text, Char{});
  const size_t with_nul = converted.size() + 1;
  Char* out = buffer;
  if (allocate) {
    const size_t count = std::max<size_t>(with_nul, size);
    out = static_cast<Char*>(LocalAlloc(LMEM_FIXED, count * sizeof(Char)));
    if (out == nullptr) return fail(ERROR_NOT_ENOUGH_MEMORY);
    *allocated = out;
  } else if (with_nul > size) {
    return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(out, converted.c_str(), with_nul * sizeof(Char));
  return static_cast<DWORD>(converted.size());
}

}  // namespace

// `source` names no module with FORMAT_MESSAGE_FROM_SYSTEM, and inserts are never filled from
// `arguments`, so neither is read.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD message_id, DWORD language_id, LPSTR buffer, DWORD size, va_list*) {
  return innkeep::guarded_value<DWORD>(0, ERROR_INTERNAL_ERROR,
                                       [&] { return format_message(flags, message_id, language_id, buffer, size); });
}

DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD message_id, DWORD language_id, LPWSTR buffer, DWORD size, va_list*) {
  return innkeep::guarded_value<DWORD>(0, ERROR_INTERNAL_ERROR,
                                       [&] { return format_message(flags, message_id, language_id, buffer, size); });
}
