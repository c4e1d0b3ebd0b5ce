#include "registry_unicode.h"

#include <innkeep/case_fold.h>
#include <innkeep/utf8.h>

namespace innkeep::registry {
namespace {

bool high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

char32_t fold(char32_t c) {
  if (c < 0xC0) return ascii_lower(c);
  if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;  // Latin-1
  if (c == 0x130 || c == 0x131) return c;          // dotted and dotless i
  if (c >= 0x100 && c <= 0x137) return c | 1;      // Latin Extended-A pairs
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;
  if (c >= 0x14A && c <= 0x177) return c | 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;                // Cyrillic
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  return c;
}

}  // namespace

bool valid_utf8(std::string_view text) { return utf8::valid(text); }

bool valid_utf16(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (high_surrogate(text[i])) {
      if (i + 1 == text.size() || !low_surrogate(text[i + 1])) return false;
      ++i;
    } else if (low_surrogate(text[i])) {
      return false;
    }
  }
  return true;
}

size_t utf16_length(std::string_view text) {
  size_t units = 0;
  for (char byte : text) {
    auto b = static_cast<unsigned char>(byte);
    if ((b & 0xC0) != 0x80) ++units;  // a sequence starts here
    if (b >= 0xF0) ++units;           // beyond the BMP: a surrogate pair
  }
  return units;
}

std::string fold_name(std::string_view name) {
  // Names are mostly ASCII: their letters fold in place, and decoding starts at the first
  // byte that is not.
  std::string out(name);
  size_t pos = 0;
  for (; pos < out.size() && static_cast<unsigned char>(out[pos]) < 0x80; ++pos) out[pos] = ascii_lower(out[pos]);
  out.resize(pos);
  while (pos < name.size()) {
    const utf8::Decoded step = utf8::decode(name, pos);
    if (!step.valid) {
      out += name[pos++];
      continue;
    }
    utf8::append(fold(step.code), out);
    pos += step.length;
  }
  return out;
}

}  // namespace innkeep::registry
