/*
 * Converts between what is typed for a value and what the registry stores. One table serves type
 * names in both directions. parse_value_data picks a parser by type, and a parser either returns
 * the complete bytes, with any terminators the type needs, or throws, so the caller never gets
 * partial data.
 */
#include "value_data.h"

#include <cstring>
#include <stdexcept>

namespace reg {
namespace {

struct NamedType {
  const char* name;
  DWORD type;
};
constexpr NamedType kTypes[] = {{"REG_NONE", REG_NONE},     {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
                                {"REG_BINARY", REG_BINARY}, {"REG_DWORD", REG_DWORD}, {"REG_MULTI_SZ", REG_MULTI_SZ}};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string parse_dword(std::string_view text) {
  // "0x" alone is too short to count as hexadecimal; it is read as decimal and refused at the x.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string_view digits = hex ? text.substr(2) : text;
  if (digits.empty()) throw std::invalid_argument("a REG_DWORD needs a number, got \"" + std::string(text) + "\"");
  uint64_t value = 0;
  for (char c : digits) {
    int digit = hex ? hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) throw std::invalid_argument("not a number for REG_DWORD: \"" + std::string(text) + "\"");
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Tested after each digit, so value is at most 0xFFFFFFFF before the next step and the 64-bit
    // product can't wrap, however long the text is.
    if (value > 0xFFFFFFFFull) throw std::invalid_argument("too large for REG_DWORD: " + std::string(text));
  }
  auto number = static_cast<DWORD>(value);
  std::string bytes(sizeof number, '\0');
  std::memcpy(bytes.data(), &number, sizeof number);  // the platform's little-endian layout
  return bytes;
}

std::string parse_hex(std::string_view text) {
  if (text.substr(0, 4) == "hex:") text.remove_prefix(4);
  // An odd count is refused first, so text[i + 1] in the loop is always in range.
  if (text.size() % 2 != 0) throw std::invalid_argument("binary data needs pairs of hexadecimal digits");
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0)
      throw std::invalid_argument("not a hexadecimal digit in binary data: \"" + std::string(text) + "\"");
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// With the separator ",", the text "a,b" becomes a NUL b NUL NUL, 5 bytes.
std::string parse_multi(std::string_view text, std::string_view separator) {
  if (separator.empty()) throw std::invalid_argument("the separator of a REG_MULTI_SZ cannot be empty");
  std::string bytes;
  // An empty list is just the closing NUL.
  if (text.empty()) return std::string(1, '\0');
  while (true) {
    size_t cut = text.find(separator);
    std::string_view item = text.substr(0, cut);
    // An empty item would be stored as a lone NUL, which reads as the end of the list. This also
    // refuses a separator at the start or end of the text.
    if (item.empty()) throw std::invalid_argument("a REG_MULTI_SZ cannot hold an empty string");
    bytes.append(item).push_back('\0');
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + separator.size());
  }
  bytes.push_back('\0');
  return bytes;
}

}  // namespace

std::string type_name(DWORD type) {
  for (const NamedType& t : kTypes)
    if (t.type == type) return t.name;
  return "REG_TYPE_" + std::to_string(type);
}

std::optional<DWORD> type_from_name(std::string_view name) {
  for (const NamedType& t : kTypes) {
    // Equal lengths keep t.name[i] in range below.
    if (std::strlen(t.name) != name.size()) continue;
    bool same = true;
    // The table is in upper case, so only the typed name's ASCII letters are raised.
    for (size_t i = 0; i < name.size() && same; ++i)
      same = (name[i] >= 'a' && name[i] <= 'z' ? name[i] - 32 : name[i]) == t.name[i];
    if (same) return t.type;
  }
  return std::nullopt;
}

std::string parse_value_data(DWORD type, std::string_view text, std::string_view separator) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      // Readers take the first NUL as the end, so one inside the text would cut the string short.
      if (text.find('\0') != std::string_view::npos) throw std::invalid_argument("string data cannot hold a NUL");
      return std::string(text) + '\0';
    case REG_MULTI_SZ: return parse_multi(text, separator);
    case REG_DWORD: return parse_dword(text);
    case REG_BINARY:
    case REG_NONE: return parse_hex(text);
    default: throw std::invalid_argument("reg cannot write values of type " + type_name(type));
  }
}

}  // namespace reg
