// A message quoting megabytes of a source keeps its start and its end, whole characters only.
#include <gtest/gtest.h>

#include <string>

#include "bounded_message.h"

namespace {

using innkeep::tools::bounded_message;
using innkeep::tools::kMessageLimit;

// Checks that bounded_message leaves short text alone and cuts long text to a start, a marker with
// the number of bytes left out, and an end. This helper walks the text one character at a time and
// fails on a stray continuation byte or an incomplete character, which is what a cut inside a
// character leaves behind.
bool valid_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so
    // three; 0xF0 >> 3 is 30, so four.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

TEST(BoundedMessage, AShortMessageIsKeptAsItIs) {
  // The limit itself is included: a message of exactly that size is not cut.
  for (size_t size : {size_t{0}, size_t{1}, kMessageLimit}) {
    std::string message(size, 'a');
    EXPECT_EQ(bounded_message(message), message);
  }
}

TEST(BoundedMessage, ALongOneKeepsItsStartAndEndAndCountsWhatIsLeftOut) {
  std::string message = "unexpected '" + std::string(20 << 20, 'x') + "': expected import";
  std::string bounded = bounded_message(message);
  // The 40 bytes leave room for the marker.
  EXPECT_LT(bounded.size(), kMessageLimit + 40);
  EXPECT_EQ(bounded.rfind("unexpected 'xxx", 0), 0u) << bounded;
  EXPECT_TRUE(bounded.ends_with("xxx': expected import")) << bounded;
  size_t open = bounded.find("[... "), close = bounded.find(" bytes ...]");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  size_t left_out = std::stoul(bounded.substr(open + 5, close - open - 5));
  // The marker runs from `open` to 11 bytes past `close`, the length of its closing text. The rest
  // of the result is what was kept.
  EXPECT_EQ(left_out, message.size() - (bounded.size() - (close + 11 - open)));
}

TEST(BoundedMessage, CutsFallBetweenCharacters) {
  // Characters of two, three and four bytes, at every offset against the cut points.
  for (const std::string character : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8F\xA8"}) {
    for (size_t shift = 0; shift < 4; ++shift) {
      std::string message(shift, 'a');
      while (message.size() < 4 * kMessageLimit) message += character;
      std::string bounded = bounded_message(message);
      EXPECT_LT(bounded.size(), message.size());
      EXPECT_TRUE(valid_utf8(bounded)) << "character of " << character.size() << " bytes, shift " << shift;
    }
  }
}

}  // namespace
