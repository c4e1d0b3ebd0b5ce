/*
 * Produces the readable text of an HRESULT. The system message is looked up first, then loses its
 * closing line break, or is replaced by a made-up name when it is empty; the wide form converts
 * the finished narrow text.
 */
#include <innkeep/error_text.h>

#include <innkeep/codepage.h>
#include <innkeep/format_message.h>
#include <innkeep/local_memory.h>
#include <innkeep/locale.h>

#include <cstdio>

namespace innkeep {
namespace {

std::string system_text(HRESULT code) {
  LPSTR text = nullptr;
  // With ALLOCATE_BUFFER the buffer argument is really the address of `text`, hence the cast. The
  // block that comes back belongs to this function until LocalFree.
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                     nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                     reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string result = length != 0 ? std::string(text, length) : std::string();
  LocalFree(text);
  return result;
}

// A code without system text gets a made-up name, formatted into 32 bytes: the longest,
// "Unknown error 0xFFFFFFFF", fits.
std::string fallback_text(HRESULT code) {
  const auto value = static_cast<uint32_t>(code);
  char buffer[32];
  // The bound is exclusive: 0x80040201 reads "IDispatch error #1", while 0x80040200 itself is an
  // unknown error.
  if (value > 0x80040200u && value <= 0x8004FFFFu)
    std::snprintf(buffer, sizeof buffer, "IDispatch error #%d", static_cast<int>(value - 0x80040200u));
  else
    std::snprintf(buffer, sizeof buffer, "Unknown error 0x%0lX", static_cast<unsigned long>(value));
  return buffer;
}

}  // namespace

std::string error_text_from(HRESULT code, std::string_view text) {
  if (text.empty()) return fallback_text(code);
  // A lone "\n" is kept, and at most one line break goes.
  if (text.size() > 1 && text.back() == '\n') {
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  return std::string(text);
}

std::string error_text(HRESULT code) { return error_text_from(code, system_text(code)); }

std::u16string error_text_w(HRESULT code) { return to_utf16(error_text(code)); }

}  // namespace innkeep
