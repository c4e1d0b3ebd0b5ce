// The desktop messages' writer: what it writes reads back as the JSON it stands for.
#include "json_object_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace {

using innkeep::ui::json_array;
using innkeep::ui::JsonObjectText;
using nlohmann::json;

TEST(JsonObjectText, EachKindOfValueReadsBack) {
  // A finished object nests inside another through json(), which takes JSON text as it is. Given
  // to text(), the same characters would read back as one quoted string.
  std::string font = JsonObjectText().text("name", "MS Sans Serif").number("size", 8).done();
  std::string text = JsonObjectText()
                         .text("op", "create")
                         .number("window", std::numeric_limits<int64_t>::max())
                         .number("x", -5)
                         .flag("visible", true)
                         .flag("gone", false)
                         .null("owner")
                         .json("font", font)
                         .json("buttons", json_array({JsonObjectText().number("id", 1).done(), "2"}))
                         .json("none", json_array({}))
                         .done();
  // Comparing parsed values leaves member order and spacing free. The array element passed as "2"
  // reads back as the number 2, because json_array takes elements that are JSON already.
  EXPECT_EQ(json::parse(text), (json{{"op", "create"},
                                     {"window", std::numeric_limits<int64_t>::max()},
                                     {"x", -5},
                                     {"visible", true},
                                     {"gone", false},
                                     {"owner", nullptr},
                                     {"font", {{"name", "MS Sans Serif"}, {"size", 8}}},
                                     {"buttons", json::array({json{{"id", 1}}, 2})},
                                     {"none", json::array()}}));
  // With no members, the two braces alone must still come out.
  EXPECT_EQ(JsonObjectText().done(), "{}");
}

TEST(JsonObjectText, TextsAreEscapedAndWhatIsNotUtf8IsReplaced) {
  struct Case {
    const char* what;
    std::string text;
    std::string read;
  };
  // text and read differ only where the bytes are not UTF-8: each bad run becomes one U+FFFD (ef
  // bf bd), so the two bytes left of a cut three-byte sequence give one replacement, not two. The
  // literal is split after \xff because a following b would count as another hex digit, and the
  // NUL case needs its explicit length.
  const Case cases[] = {
      {"quotes and backslashes", "say \"hi\" \\ bye", "say \"hi\" \\ bye"},
      {"line breaks and control characters", "a\nb\tc\x01", "a\nb\tc\x01"},
      {"UTF-8", "caf\xc3\xa9 \xe2\x98\x95", "caf\xc3\xa9 \xe2\x98\x95"},
      {"a stray byte",
       "a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"a cut sequence", "end\xe2\x98", "end\xef\xbf\xbd"},
      {"an embedded NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Using the text as both key and value checks both paths at once.
    json read = json::parse(JsonObjectText().text(c.text, c.text).done());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.begin().key(), c.read) << "keys are texts too";
    EXPECT_EQ(read.begin().value(), c.read);
  }
}

}  // namespace
