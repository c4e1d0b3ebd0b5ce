/*
 * Escapes text in one pass: a well-formed UTF-8 sequence is copied whole and any other byte is
 * handled alone, so a malformed sequence costs one \xHH for its first byte and the scan resumes at
 * the next.
 */
#include "escaped_text.h"

#include <cstdio>

namespace innkeep::tools {
namespace {

// The length of the well-formed UTF-8 sequence at text[pos], or 0 when there is none.
size_t utf8_sequence(std::string_view text, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  // 80 to BF are continuation bytes and C0 and C1 could only begin overlong forms, so they get 0;
  // a lead above F4 gets 3 here and is turned away by the next line.
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
  if (length == 0 || lead > 0xF4 || pos + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
  unsigned char second = byte(pos + 1);
  if (lead == 0xE0 && second < 0xA0) return 0;   // overlong
  if (lead == 0xED && second >= 0xA0) return 0;  // surrogate
  if (lead == 0xF0 && second < 0x90) return 0;   // overlong
  if (lead == 0xF4 && second >= 0x90) return 0;  // beyond U+10FFFF
  return length;
}

}  // namespace

// '\0' stands for no kept character: escaped_except also tests c != 0, so a NUL byte still becomes
// \x00.
std::string escaped(std::string_view text) { return escaped_except(text, '\0'); }

std::string escaped_except(std::string_view text, char kept) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      size_t length = utf8_sequence(text, pos);
      if (length != 0) {
        out.append(text.substr(pos, length));
        pos += length;
        continue;
      }
    }
    ++pos;
    if (c == static_cast<unsigned char>(kept) && c != 0) {
      out += static_cast<char>(c);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // A byte from 0x80 up gets here only when no valid sequence begins at it: a lone E9
        // becomes \xE9.
        if (c < 0x20 || c >= 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else
          out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace innkeep::tools
