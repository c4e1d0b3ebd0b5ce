#pragma once
// Text handling of the registry: names and string data are kept as UTF-8 (the ANSI form),
// converted for the wide calls, and compared through a case fold.
#include <string>
#include <string_view>

namespace innkeep::registry {

// Whether the bytes are well-formed UTF-8 / the units well-formed UTF-16 (no lone surrogate).
bool valid_utf8(std::string_view text);
bool valid_utf16(std::u16string_view text);

// Conversions that keep embedded NULs; a malformed sequence becomes U+FFFD.
std::string to_utf8(std::u16string_view text);
std::u16string to_utf16(std::string_view text);

// The form names are compared in: simple case folding of ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic letters (the scripts registry names are written in). Bytes that are not
// well-formed UTF-8 are kept as they are.
std::string fold_name(std::string_view name);

// The number of UTF-16 units the UTF-8 text converts to.
size_t utf16_length(std::string_view text);

}  // namespace innkeep::registry
