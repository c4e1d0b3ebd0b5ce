#pragma once
// A long text for calls larger than one packet, far from ASCII: accented Latin, CJK and a
// character outside the basic plane (a surrogate pair) among plain letters, and no NUL, which a
// Reservation's property would stop at.
#include <cstddef>
#include <iterator>
#include <string>

namespace innkeep::test {

// Exactly `length` UTF-16 units, never ending inside a pair.
inline std::u16string long_text(size_t length) {
  const std::u16string pieces[] = {u"H\u00f4tel ", u"\u6771\u4eac", u"\U0001F6CE", u"Z\u00fcrich-"};
  std::u16string text;
  for (size_t i = 0; text.size() < length; ++i) text += pieces[i % std::size(pieces)];
  text.resize(length);
  if (length > 0 && (text.back() & 0xFC00) == 0xD800) text.back() = u'x';
  return text;
}

}  // namespace innkeep::test
