/*
 * Checks how text from outside becomes typed arguments: seconds, flags and the fields of a JSON
 * body. Each helper either returns a value or throws ArgumentError, and the tables pair accepted
 * and refused input with the expected value or words of the message.
 */
#include <gtest/gtest.h>

#include <string>

#include "api_arguments.h"

namespace {

using innkeep::desktop::ArgumentError;
using innkeep::desktop::body_fields;
using innkeep::desktop::flag_argument;
using innkeep::desktop::seconds_argument;

TEST(ApiArguments, SecondsAreDigitsWithAnOptionalFractionAndNothingElse) {
  struct Case {
    const char* text;
    double seconds;  // -1: refused
  };
  // Many refused texts, such as 0x1, 1e3, inf, nan and a leading space, are ones that strtod would
  // take. The limit itself is allowed: 3600 passes and 3600.5 does not.
  for (const Case& c :
       {Case{"0", 0},      Case{"30", 30},   Case{"0.1", 0.1}, Case{"3600", 3600}, Case{"007.50", 7.5},
        Case{"0x1", -1},   Case{"1abc", -1}, Case{"1e3", -1},  Case{"-1", -1},     Case{"+1", -1},
        Case{" 1", -1},    Case{"1 ", -1},   Case{"", -1},     Case{".5", -1},     Case{"1.", -1},
        Case{"1.2.3", -1}, Case{"inf", -1},  Case{"nan", -1},  Case{"3600.5", -1}, Case{"99999999999999999999", -1}}) {
    if (c.seconds < 0) {
      EXPECT_THROW(seconds_argument(c.text, 3600, "the timeout"), ArgumentError) << c.text;
    } else {
      EXPECT_DOUBLE_EQ(seconds_argument(c.text, 3600, "the timeout"), c.seconds) << c.text;
    }
  }
  // The table already requires this text to be refused; here the message must also name the
  // argument as the caller did.
  try {
    seconds_argument("0x1", 3600, "the timeout");
  } catch (const ArgumentError& error) {
    EXPECT_NE(std::string(error.what()).find("the timeout is not a number of seconds"), std::string::npos);
  }
}

TEST(ApiArguments, AFlagIsOneOrZero) {
  EXPECT_TRUE(flag_argument("1", "gone"));
  EXPECT_FALSE(flag_argument("0", "gone"));
  // Only the exact one-character texts count, so 01 is refused although its value is 1.
  for (const char* refused : {"", "yes", "true", "01", "1abc"})
    EXPECT_THROW(flag_argument(refused, "gone"), ArgumentError) << refused;
}

TEST(ApiArguments, BodyFieldsAreStringsOrExactIntegersOfAnObject) {
  // A number comes back as its decimal text. The field "other" was not asked for, so its array is
  // no error.
  auto fields = body_fields(R"({"control":201,"text":"1abc","other":[1]})", {"control", "text"});
  EXPECT_EQ(fields["control"], "201");
  EXPECT_EQ(fields["text"], "1abc") << "a text stays text";
  EXPECT_EQ(body_fields(R"({"control":-1})", {"control"})["control"], "-1");
  // This is 2^53. The next integer, 9007199254740993, has no exact double and would round to this
  // one, so the table below has it refused.
  EXPECT_EQ(body_fields(R"({"control":9007199254740992})", {"control"})["control"], "9007199254740992");
  struct Case {
    const char* body;
    const char* says;
  };
  for (const Case& c :
       {Case{"", "not a JSON object"}, Case{"[1]", "not a JSON object"}, Case{"{\"control\":", "not a JSON object"},
        Case{R"({"text":"x"})", "lacks \"control\""}, Case{R"({"control":1.5})", "neither a string nor an integer"},
        Case{R"({"control":true})", "neither a string nor an integer"},
        Case{R"({"control":null})", "neither a string nor an integer"},
        Case{R"({"control":18446744073709551615})", "neither a string nor an integer"},
        Case{R"({"control":9007199254740993})", "neither a string nor an integer"},
        Case{R"({"control":-9223372036854775808})", "neither a string nor an integer"}}) {
    try {
      body_fields(c.body, {"control"});
      ADD_FAILURE() << "accepted " << c.body;
    } catch (const ArgumentError& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << c.body << ": " << error.what();
    }
  }
}

}  // namespace
