/*
 * Checks UTF-8 and UTF-16 text for well-formedness, counts the UTF-16 units that UTF-8 text takes,
 * and folds names for case-blind comparison. decode_utf8 is the strict core for text past ASCII:
 * valid_utf8 fails where it returns 0, while fold_name keeps the offending byte and goes on. Past
 * a leading ASCII run, fold_name passes each decoded code point through fold and encode_utf8. No
 * state is kept between calls.
 */
#include "registry_text.h"

namespace innkeep::registry {
namespace {

// Decodes one code point at text[pos]; returns its length in bytes, or 0 when the sequence is
// malformed (overlong, surrogate, beyond U+10FFFF or cut short).
size_t decode_utf8(std::string_view text, size_t pos, char32_t& out) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  size_t length;
  char32_t value;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // The minimum rejects overlong forms: C1 81 has the right shape but decodes to 0x41, below the
  // 0x80 that two bytes must reach, so 'A' has one encoding only. `out` is written only after
  // these checks pass.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  out = value;
  return length;
}

void encode_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

char32_t fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;                        // Latin-1
  if (c == 0x130 || c == 0x131) return c;                                // dotted and dotless i
  // Capitals are even in this range, so setting the low bit folds them and leaves small letters
  // alone: 0x100 and 0x101 both give 0x101.
  if (c >= 0x100 && c <= 0x137) return c | 1;                            // Latin Extended-A pairs
  // Here the capitals are odd, so they step up by one: 0x139 gives 0x13A, and 0x13A stays.
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;
  if (c >= 0x14A && c <= 0x177) return c | 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;           // Greek
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;                         // Cyrillic
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  return c;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t c;
    size_t length = decode_utf8(text, pos, c);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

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
    // Bytes of three-byte and shorter sequences add one unit per lead byte, four-byte ones two: C3
    // A9 F0 9F 98 80 counts 1 + 2 = 3. The count relies on well-formed input, as nothing is
    // decoded.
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
  for (; pos < out.size() && static_cast<unsigned char>(out[pos]) < 0x80; ++pos)
    if (out[pos] >= 'A' && out[pos] <= 'Z') out[pos] = static_cast<char>(out[pos] + 0x20);
  // Drops the unfolded rest of the copy; the loop below appends its folded form, read from `name`.
  out.resize(pos);
  while (pos < name.size()) {
    char32_t c;
    size_t length = decode_utf8(name, pos, c);
    if (length == 0) {
      // Moving on by one byte, not a whole sequence, lets a valid character right after a bad byte
      // still be decoded and folded.
      out += name[pos++];
      continue;
    }
    encode_utf8(fold(c), out);
    pos += length;
  }
  return out;
}

}  // namespace innkeep::registry
