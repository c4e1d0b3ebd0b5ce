#pragma once
// UTF-8, one code point at a time: the code pages and the registry's names share this codec.
#include <cstddef>
#include <string>
#include <string_view>

#include "types.h"

namespace innkeep::utf8 {

// A well-formed sequence gives its code point; otherwise `length` is the maximal ill-formed
// prefix (at least one byte) and `code` is U+FFFD. Overlong forms, surrogates and values past
// U+10FFFF are ill-formed.
struct Decoded {
  char32_t code;
  size_t length;
  bool valid;
};

// `pos` must be inside `text`.
PLATFORM_API Decoded decode(std::string_view text, size_t pos);
PLATFORM_API void append(char32_t code, std::string& out);
PLATFORM_API bool valid(std::string_view text);

}  // namespace innkeep::utf8
