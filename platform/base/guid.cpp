/*
 * Converts GUIDs to and from their 38-character braced text, in narrow strings and in OLE wide
 * strings. One parser template and one writer template serve both widths; the functions around
 * them add null checks, buffer sizes, allocation and the error codes of the COM entry points. The
 * writer puts down no terminator, so whoever calls it for a C string must add one.
 */
#include <innkeep/entry_guard.h>
#include <innkeep/guid.h>
#include <innkeep/hresult.h>
#include <innkeep/task_memory.h>

namespace {

constexpr size_t kTextLength = 38;  // braces, 32 digits, 4 hyphens

// Either letter case is accepted. A negative char widens to a huge char32_t and so matches no
// range.
int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

// Reads `digits` hexadecimal digits at `at`; false on any other character.
template <class Text>
bool read_hex(const Text& text, size_t at, size_t digits, uint64_t& value) {
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    int d = hex_digit(static_cast<char32_t>(text[at + i]));
    if (d < 0) return false;
    // Each digit shifts the earlier ones up by four bits: "1F" gives 1, then 0x1F.
    value = (value << 4) | static_cast<uint64_t>(d);
  }
  return true;
}

// The length is compared first, which keeps the fixed indexes after it within the text. Text
// without braces or with blanks around it is refused.
template <class Text>
std::optional<GUID> parse(const Text& text, size_t length) {
  if (length != kTextLength || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-')
    return std::nullopt;
  GUID g{};
  uint64_t v;
  if (!read_hex(text, 1, 8, v)) return std::nullopt;
  g.Data1 = static_cast<uint32_t>(v);
  if (!read_hex(text, 10, 4, v)) return std::nullopt;
  g.Data2 = static_cast<uint16_t>(v);
  if (!read_hex(text, 15, 4, v)) return std::nullopt;
  g.Data3 = static_cast<uint16_t>(v);
  // Where each byte of Data4 starts; the step from 22 to 25 jumps the hyphen at 24.
  static constexpr size_t offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    if (!read_hex(text, offsets[i], 2, v)) return std::nullopt;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  return g;
}

// Counting stops at 39, enough to prove the text too long without walking to its end.
std::optional<GUID> parse_wide(LPCOLESTR text) {
  if (text == nullptr) return std::nullopt;
  size_t length = 0;
  while (length <= kTextLength && text[length] != 0) ++length;
  return parse(text, length);
}

// Writes the kTextLength characters of `g` digit by digit, allocating nothing: activation
// formats a class's GUID on every creation, and StringFromGUID2 must not throw.
template <class Char>
void write_guid(REFGUID g, Char* text) {
  size_t at = 0;
  auto put = [&](uint64_t value, int digits) {
    // Highest digit first, with leading zeros kept: 0x0B in two digits shifts by 4, then 0, and
    // writes "0B".
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
      text[at++] = static_cast<Char>("0123456789ABCDEF"[(value >> shift) & 15]);
  };
  auto hyphen = [&] { text[at++] = Char('-'); };
  text[at++] = Char('{');
  put(g.Data1, 8);
  hyphen();
  put(g.Data2, 4);
  hyphen();
  put(g.Data3, 4);
  hyphen();
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  hyphen();
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  text[at] = Char('}');
}

}  // namespace

namespace innkeep {

std::string guid_to_string(REFGUID g) {
  std::string text(kTextLength, '\0');
  write_guid(g, text.data());
  return text;
}

std::optional<GUID> guid_from_string(std::string_view text) { return parse(text, text.size()); }

}  // namespace innkeep

int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity) {
  // The capacity counts characters, terminator included, so 39 is the least that works and also
  // the value returned.
  if (text == nullptr || capacity < static_cast<int>(kTextLength + 1)) return 0;
  write_guid(guid, text);
  text[kTextLength] = 0;
  return static_cast<int>(kTextLength + 1);
}

// On success the caller owns the string and releases it with CoTaskMemFree.
static HRESULT string_from_guid(REFGUID guid, LPOLESTR* text) {
  if (text == nullptr) return E_INVALIDARG;
  *text = static_cast<LPOLESTR>(CoTaskMemAlloc((kTextLength + 1) * sizeof(OLECHAR)));
  if (*text == nullptr) return E_OUTOFMEMORY;
  StringFromGUID2(guid, *text, kTextLength + 1);
  return S_OK;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  return innkeep::guarded([&]() -> HRESULT { return string_from_guid(clsid, text); });
}

HRESULT StringFromIID(REFIID iid, LPOLESTR* text) {
  return innkeep::guarded([&]() -> HRESULT { return string_from_guid(iid, text); });
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  return innkeep::guarded([&]() -> HRESULT {
    if (clsid == nullptr) return E_INVALIDARG;
    auto parsed = parse_wide(text);
    *clsid = parsed.value_or(GUID_NULL);
    // Unreadable or null text still overwrites the output, with GUID_NULL; the interface variant
    // below does the same but answers E_INVALIDARG.
    return parsed ? S_OK : CO_E_CLASSSTRING;
  });
}

HRESULT IIDFromString(LPCOLESTR text, LPGUID iid) {
  return innkeep::guarded([&]() -> HRESULT {
    if (iid == nullptr) return E_INVALIDARG;
    auto parsed = parse_wide(text);
    *iid = parsed.value_or(GUID_NULL);
    return parsed ? S_OK : E_INVALIDARG;
  });
}
