// Fuzzes the UTF-8 decoder and the UTF-16 encoder with arbitrary bytes, checking the properties
// every caller leans on: counting agrees with converting, output is always well-formed,
// well-formed input survives a round trip unchanged, a buffer one short gets nothing, and the
// ANSI code page's default character stands for exactly the lone surrogates.
#include <innkeep/codepage.h>
#include <innkeep/win32_error.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool well_formed_utf16(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

void decode(const std::string& bytes) {
  const std::u16string wide = innkeep::to_utf16(bytes);
  require(well_formed_utf16(wide));
  if (bytes.empty()) return;
  const int length = static_cast<int>(bytes.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), length, nullptr, 0);
  require(needed == static_cast<int>(wide.size()));
  std::u16string out(wide.size(), u'\0');
  require(MultiByteToWideChar(CP_UTF8, 0, bytes.data(), length, out.data(), needed) == needed);
  require(out == wide);
  if (needed > 1) {
    std::u16string short_of_one(needed - 1, u'*');
    require(MultiByteToWideChar(CP_UTF8, 0, bytes.data(), length, short_of_one.data(), needed - 1) == 0);
    require(GetLastError() == ERROR_INSUFFICIENT_BUFFER && short_of_one == std::u16string(needed - 1, u'*'));
  }
  const bool strict_ok = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0) != 0;
  if (strict_ok) require(innkeep::to_utf8(wide) == bytes);
}

void encode(const std::u16string& units) {
  const std::string narrow = innkeep::to_utf8(units);
  if (units.empty()) return;
  const int length = static_cast<int>(units.size());
  const int needed = WideCharToMultiByte(CP_UTF8, 0, units.data(), length, nullptr, 0, nullptr, nullptr);
  require(needed == static_cast<int>(narrow.size()));
  // What the encoder writes is always well-formed UTF-8.
  require(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, narrow.data(), needed, nullptr, 0) != 0);
  if (well_formed_utf16(units)) require(innkeep::to_utf16(narrow) == units);

  // Each lone surrogate becomes the default character, and used_default says whether any did.
  std::u16string defaulted = units;
  for (size_t i = 0; i < defaulted.size(); ++i) {
    const char16_t unit = defaulted[i];
    const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < defaulted.size() && defaulted[i + 1] >= 0xDC00 &&
                      defaulted[i + 1] <= 0xDFFF;
    if (pair) {
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      defaulted[i] = u'?';
    }
  }
  const std::string expected = innkeep::to_utf8(defaulted);
  BOOL used = -1;
  std::string ansi(expected.size(), '\0');
  require(WideCharToMultiByte(CP_ACP, 0, units.data(), length, ansi.data(), static_cast<int>(ansi.size()), "?",
                              &used) == static_cast<int>(expected.size()));
  require(ansi == expected && used == (defaulted != units ? TRUE : FALSE));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decode(std::string(reinterpret_cast<const char*>(data), size));
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
  encode(units);
  return 0;
}
