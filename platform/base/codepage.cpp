/*
 * Converts text between UTF-8 and UTF-16, for the Win32 entry points and for the innkeep helpers.
 * Both code pages accepted here are treated as UTF-8 and differ only in the flags and default
 * character they allow. An entry point checks its arguments, converts the whole source into a
 * temporary string, and lets deliver measure or copy the result. The helpers use the same
 * converters but ignore the count of replacements.
 */
#include <innkeep/codepage.h>
#include <innkeep/entry_guard.h>
#include <innkeep/utf8.h>
#include <innkeep/win32_error.h>

#include <climits>
#include <cstring>
#include <optional>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void append_utf16(char32_t code, std::u16string& out) {
  if (code >= 0x10000) {
    // U+1F600 less 0x10000 is 0xF600: the top ten bits, 0x3D, give 0xD83D and the low ten, 0x200,
    // give 0xDE00.
    out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
  } else {
    out += static_cast<char16_t>(code);
  }
}

// Both directions return the number of malformed sequences they replaced.
size_t utf8_to_utf16(std::string_view text, std::u16string& out) {
  size_t replaced = 0;
  // Valid UTF-8 never needs more UTF-16 units than it has bytes, so this is enough room for it.
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const innkeep::utf8::Decoded step = innkeep::utf8::decode(text, pos);
    replaced += step.valid ? 0 : 1;
    append_utf16(step.code, out);
    // The loop advances only by this length, so decode has to report at least 1 for malformed
    // bytes as well.
    pos += step.length;
  }
  return replaced;
}

// `replacement` stands in for a lone surrogate; empty means U+FFFD.
size_t utf16_to_utf8(std::u16string_view text, std::string& out, std::string_view replacement = {}) {
  size_t replaced = 0;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // A high surrogate in the last position has no partner to read and falls through to the lone
    // case.
    if (high_surrogate(unit) && i + 1 < text.size() && low_surrogate(text[i + 1])) {
      // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra increment below then
      // skips the second half.
      innkeep::utf8::append(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00), out);
      ++i;
    } else if (high_surrogate(unit) || low_surrogate(unit)) {
      ++replaced;
      if (replacement.empty())
        innkeep::utf8::append(kReplacement, out);
      else
        out += replacement;
    } else {
      innkeep::utf8::append(unit, out);
    }
  }
  return replaced;
}

// Returns the 0 that the entry points use for failure, so a caller can set the error and return in
// one statement.
int fail(DWORD error) {
  SetLastError(error);
  return 0;
}

bool known_code_page(UINT code_page) { return code_page == CP_ACP || code_page == CP_UTF8; }

// The source characters a call names: -1 reaches the NUL and includes it; 0 and other negative
// lengths, or a null pointer, name nothing valid.
template <typename Char>
std::optional<std::basic_string_view<Char>> source_of(const Char* text, int length) {
  if (text == nullptr || length == 0 || length < -1) return std::nullopt;
  // The NUL is part of the source, so "abc" with length -1 converts to four characters. With an
  // explicit length no terminator is added.
  if (length == -1) return std::basic_string_view<Char>(text, std::char_traits<Char>::length(text) + 1);
  return std::basic_string_view<Char>(text, static_cast<size_t>(length));
}

// Copies a converted text out under the usual buffer rules; nothing is written when it does
// not fit.
template <typename Char>
int deliver(const std::basic_string<Char>& converted, Char* out, int capacity) {
  if (converted.size() > static_cast<size_t>(INT_MAX)) return fail(ERROR_INVALID_PARAMETER);
  const int needed = static_cast<int>(converted.size());
  // A capacity of 0 asks for the size, so it must be answered before the comparison below would
  // call it too small.
  if (capacity == 0) return needed;
  if (needed > capacity) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(out, converted.data(), converted.size() * sizeof(Char));
  return needed;
}

}  // namespace

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH text, int length, LPWSTR out, int capacity) {
  return innkeep::guarded_value<int>(0, ERROR_INTERNAL_ERROR, [&]() -> int {
    if (!known_code_page(code_page)) return fail(ERROR_INVALID_PARAMETER);
    // MB_PRECOMPOSED is accepted for CP_ACP but does not change the conversion.
    const DWORD allowed = code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : MB_ERR_INVALID_CHARS | MB_PRECOMPOSED;
    if ((flags & ~allowed) != 0) return fail(ERROR_INVALID_FLAGS);
    const auto source = source_of(text, length);
    if (!source || capacity < 0 || (capacity > 0 && out == nullptr)) return fail(ERROR_INVALID_PARAMETER);
    std::u16string converted;
    const size_t replaced = utf8_to_utf16(*source, converted);
    // Strict mode is decided after converting but before deliver, so the caller's buffer is
    // untouched when the text is malformed.
    if (replaced != 0 && (flags & MB_ERR_INVALID_CHARS) != 0) return fail(ERROR_NO_UNICODE_TRANSLATION);
    return deliver(converted, out, capacity);
  });
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH text, int length, LPSTR out, int capacity,
                        LPCCH default_char, LPBOOL used_default) {
  return innkeep::guarded_value<int>(0, ERROR_INTERNAL_ERROR, [&]() -> int {
    if (!known_code_page(code_page)) return fail(ERROR_INVALID_PARAMETER);
    if ((flags & ~WC_ERR_INVALID_CHARS) != 0) return fail(ERROR_INVALID_FLAGS);
    // For CP_UTF8 both pointers must be null, even if the text would need no replacement.
    if (code_page == CP_UTF8 && (default_char != nullptr || used_default != nullptr))
      return fail(ERROR_INVALID_PARAMETER);
    // A default character must itself be a whole character of the code page.
    if (default_char != nullptr && static_cast<unsigned char>(*default_char) >= 0x80)
      return fail(ERROR_INVALID_PARAMETER);
    const auto source = source_of(text, length);
    if (!source || capacity < 0 || (capacity > 0 && out == nullptr)) return fail(ERROR_INVALID_PARAMETER);
    std::string converted;
    // Only the first byte of default_char is used. A lone surrogate becomes "?" if that is the
    // byte given, and U+FFFD if the pointer is null.
    const std::string_view replacement = default_char ? std::string_view(default_char, 1) : std::string_view();
    const size_t replaced = utf16_to_utf8(*source, converted, replacement);
    if (replaced != 0 && (flags & WC_ERR_INVALID_CHARS) != 0) return fail(ERROR_NO_UNICODE_TRANSLATION);
    const int result = deliver(converted, out, capacity);
    // The source is never empty here, so a zero result means failure and leaves the flag alone. A
    // size query sets it too.
    if (result != 0 && used_default != nullptr) *used_default = replaced != 0 ? TRUE : FALSE;
    return result;
  });
}

namespace innkeep {

std::string to_utf8(std::u16string_view text) {
  std::string out;
  utf16_to_utf8(text, out);
  return out;
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  utf8_to_utf16(text, out);
  return out;
}

}  // namespace innkeep
