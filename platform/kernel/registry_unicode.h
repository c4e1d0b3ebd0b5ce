#pragma once
// The registry's Unicode rules: names and string data are kept as well-formed UTF-8 (the ANSI
// form) and converted for the wide calls (innkeep::to_utf8/to_utf16); names are measured in
// UTF-16 units and compare through a case fold wider than ASCII's (innkeep/case_fold.h).
#include <string>
#include <string_view>

namespace innkeep::registry {

// Whether the bytes are well-formed UTF-8 / the units well-formed UTF-16 (no lone surrogate).
bool valid_utf8(std::string_view text);
bool valid_utf16(std::u16string_view text);
// How many UTF-16 units well-formed UTF-8 text takes (names are limited in those).
size_t utf16_length(std::string_view text);

// The form names are compared in: simple case folding of ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic letters (the scripts registry names are written in). Bytes that are not
// well-formed UTF-8 are kept as they are.
std::string fold_name(std::string_view name);

}  // namespace innkeep::registry
