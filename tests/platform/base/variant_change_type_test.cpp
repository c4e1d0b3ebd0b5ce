/*
 * Drives VariantChangeType, and VariantChangeTypeEx once, through tables of sources, target types
 * and expected results. Most tests go through convert or convert_text, which turn the outcome into
 * one string: a description of the value on success, or the HRESULT on failure. That string is
 * compared with describe of an expected variant or with failed of an error code. Tests about
 * ownership call the API directly instead, because a string can't show whether a destination kept
 * its pointer or an object got its reference back. There, owned_variant clears what it holds at
 * the end of its scope, and counted_object exposes its reference count.
 */
#include <innkeep/date.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "variant_test_support.h"

namespace {

using innkeep::test::counted_object;
using innkeep::test::describe;
using innkeep::test::make;
using innkeep::test::make_text;
using innkeep::test::owned_variant;

// Serves trace messages and expected strings, so it needs no real transcoding. A code unit from
// 0x80 up becomes '?', which keeps lone surrogates printable; ASCII passes unchanged, so the
// round-trip test can build its expected text with it.
std::string narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Converts a copy of `source` and gives the result, or the failure as "failed 0x...".
std::string convert(const VARIANT& source, VARTYPE vt, USHORT flags = 0) {
  owned_variant result;
  HRESULT hr = VariantChangeType(&result.v, &source, flags, vt);
  // This text must have the same format as the one failed() builds, since tests compare the two
  // strings for equality.
  if (FAILED(hr)) {
    char text[32];
    std::snprintf(text, sizeof text, "failed 0x%08X", static_cast<unsigned>(hr));
    return text;
  }
  // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and can't be used in
  // a function that returns std::string.
  EXPECT_EQ(result.v.vt, vt);
  return describe(result.v);
}

// The source stays alive until convert has reduced the result to a std::string, so nothing
// returned here points into a freed BSTR.
std::string convert_text(std::u16string_view text, VARTYPE vt, USHORT flags = 0) {
  owned_variant source(make_text(text));
  return convert(source.v, vt, flags);
}

// Gives the string convert returns for the same HRESULT; DISP_E_OVERFLOW, for example, becomes
// "failed 0x8002000A". The cast gives %X the unsigned argument it expects.
std::string failed(HRESULT hr) {
  char text[32];
  std::snprintf(text, sizeof text, "failed 0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The text is a view, so a row built from a std::u16string needs that string to outlive the table.
// Literals meet this by themselves.
struct text_case {
  std::u16string_view text;
  VARTYPE vt;
  VARIANT expected;
};

TEST(VariantChangeType, TextToEveryType) {
  // Expected values are in the stored form of each type. Currency is an integer in units of
  // 1/10000, so "1.2345" is 12345 and "&H10" is 16 * 10000 = 160000. A date counts days, with the
  // time as a fraction: 10:30 is 10.5 / 24 = 0.4375. Hex and octal give a bit pattern at the
  // target's width, so "&HFFFF" is -1 as VT_I2 and "&HFFFFFFFF" is -1 as VT_I4 but 4294967295 as
  // VT_UI4. For VT_BOOL a nonzero number is true without rounding first, so "0.4" is true although
  // it would round to 0.
  const text_case cases[] = {
      {u"-128", VT_I1, make(VT_I1, -128)},
      {u"127", VT_I1, make(VT_I1, 127)},
      {u"255", VT_UI1, make(VT_UI1, 255)},
      {u"-32768", VT_I2, make(VT_I2, -32768)},
      {u"65535", VT_UI2, make(VT_UI2, 65535)},
      {u"-2147483648", VT_I4, make(VT_I4, std::numeric_limits<int32_t>::min())},
      {u"4294967295", VT_UI4, make(VT_UI4, 4294967295u)},
      {u"2147483647", VT_INT, make(VT_INT, 2147483647)},
      {u"4294967295", VT_UINT, make(VT_UINT, 4294967295u)},
      {u"-2147352571", VT_ERROR, make(VT_ERROR, -2147352571)},
      {u"437.324", VT_R8, make(VT_R8, 437.324)},
      {u"-1.5E-3", VT_R8, make(VT_R8, -0.0015)},
      {u"0.1", VT_R4, make(VT_R4, 0.1f)},
      {u"1.2345", VT_CY, make(VT_CY, 12345)},
      {u"-922337203685477.5808", VT_CY, make(VT_CY, std::numeric_limits<int64_t>::min())},
      {u"922337203685477.5807", VT_CY, make(VT_CY, std::numeric_limits<int64_t>::max())},
      {u"9/1/2000", VT_DATE, make(VT_DATE, 36770)},
      {u"9/1/2000 10:30 AM", VT_DATE, make(VT_DATE, 36770.4375)},
      {u"True", VT_BOOL, make(VT_BOOL, VARIANT_TRUE)},
      {u" false ", VT_BOOL, make(VT_BOOL, VARIANT_FALSE)},
      {u"TRUE", VT_BOOL, make(VT_BOOL, VARIANT_TRUE)},
      {u"0", VT_BOOL, make(VT_BOOL, VARIANT_FALSE)},
      {u"-0.0", VT_BOOL, make(VT_BOOL, VARIANT_FALSE)},
      {u"5", VT_BOOL, make(VT_BOOL, VARIANT_TRUE)},
      {u"0.4", VT_BOOL, make(VT_BOOL, VARIANT_TRUE)},
      {u"anything", VT_EMPTY, make(VT_EMPTY, 0)},
      {u"9999999999", VT_I8, make(VT_I8, 9999999999ll)},
      // Forms of numbers.
      {u"  +42  ", VT_I4, make(VT_I4, 42)},
      {u"1E3", VT_I4, make(VT_I4, 1000)},
      {u"1.5e1", VT_I2, make(VT_I2, 15)},
      {u"25e-1", VT_I2, make(VT_I2, 2)},
      {u"-1e-1", VT_I4, make(VT_I4, 0)},
      {u"1,234,567", VT_I4, make(VT_I4, 1234567)},
      {u".5e1", VT_I4, make(VT_I4, 5)},
      {u"7.", VT_I4, make(VT_I4, 7)},
      {u"007", VT_UI1, make(VT_UI1, 7)},
      {u"&H1F", VT_I4, make(VT_I4, 31)},
      {u"&hff", VT_UI1, make(VT_UI1, 255)},
      {u"&O17", VT_I4, make(VT_I4, 15)},
      {u"&HFFFF", VT_I2, make(VT_I2, -1)},
      {u"&H8000", VT_I2, make(VT_I2, -32768)},
      {u"&HFF", VT_I1, make(VT_I1, -1)},
      {u"&HFFFFFFFF", VT_I4, make(VT_I4, -1)},
      {u"&HFFFFFFFF", VT_UI4, make(VT_UI4, 4294967295u)},
      {u"&H10", VT_R8, make(VT_R8, 16)},
      {u"&H10", VT_CY, make(VT_CY, 160000)},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(narrow(c.text) + " to vt " + std::to_string(c.vt));
    // Comparing descriptions checks type and value together and gives a readable message; VARIANT
    // has no equality operator of its own.
    EXPECT_EQ(convert_text(c.text, c.vt), describe(c.expected));
  }
}

TEST(VariantChangeType, TextToIntegersRoundsHalfToEvenOnTheWrittenDigits) {
  // A tie goes to the even neighbour: 2.5 gives 2, 3.5 gives 4. Currency rounds at its fourth
  // place, so 1.23455 is 12345.5 units and becomes 12346, while 1.23445 is 12344.5 and becomes
  // 12344. One more nonzero digit breaks the tie: 1.234450001 gives 12345. Rounding comes before
  // the range check, which is why "-0.5" fits VT_UI1 as 0, and why the last row, half a unit below
  // the smallest currency value, still lands on that value.
  const text_case cases[] = {
      {u"0.5", VT_I4, make(VT_I4, 0)},
      {u"1.5", VT_I4, make(VT_I4, 2)},
      {u"2.5", VT_I4, make(VT_I4, 2)},
      {u"3.5", VT_I4, make(VT_I4, 4)},
      {u"-2.5", VT_I4, make(VT_I4, -2)},
      {u"-3.5", VT_I2, make(VT_I2, -4)},
      {u"12345.67", VT_I4, make(VT_I4, 12346)},
      {u"2.5000000001", VT_I4, make(VT_I4, 3)},
      // A double would make this 3.5 and round it to 4; the digits say it is below the half.
      {u"3.49999999999999999999", VT_I4, make(VT_I4, 3)},
      {u"126.5", VT_I1, make(VT_I1, 126)},
      {u"254.5", VT_UI1, make(VT_UI1, 254)},
      {u"-0.5", VT_UI1, make(VT_UI1, 0)},
      {u"1.23455", VT_CY, make(VT_CY, 12346)},
      {u"1.23445", VT_CY, make(VT_CY, 12344)},
      {u"1.234450001", VT_CY, make(VT_CY, 12345)},
      {u"0.00005", VT_CY, make(VT_CY, 0)},
      {u"0.00015", VT_CY, make(VT_CY, 2)},
      {u"-922337203685477.58085", VT_CY, make(VT_CY, std::numeric_limits<int64_t>::min())},  // even
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(narrow(c.text) + " to vt " + std::to_string(c.vt));
    EXPECT_EQ(convert_text(c.text, c.vt), describe(c.expected));
  }
}

// Well-formed numbers that don't fit must report DISP_E_OVERFLOW, not the mismatch kept for
// malformed text, so callers can tell the two apart.
TEST(VariantChangeType, TextPastTheTargetsRangeOverflows) {
  // The check applies to the rounded value: "127.5" ties to 128 and misses VT_I1, "-0.6" rounds to
  // -1 and misses VT_UI1, and "-922337203685477.58086" rounds one unit past the currency minimum.
  // Hex is bounded by the target's width, so "&H100" is too wide for VT_UI1. In "1E100000000000"
  // the exponent itself exceeds 32 bits; it has to count as overflow and not wrap to a small
  // number.
  const struct {
    std::u16string_view text;
    VARTYPE vt;
  } cases[] = {
      {u"128", VT_I1},
      {u"-129", VT_I1},
      {u"127.5", VT_I1},
      {u"256", VT_UI1},
      {u"-1", VT_UI1},
      {u"-0.6", VT_UI1},
      {u"32768", VT_I2},
      {u"-32769", VT_I2},
      {u"65536", VT_UI2},
      {u"-1", VT_UI2},
      {u"2147483648", VT_I4},
      {u"-2147483649", VT_I4},
      {u"-1", VT_UI4},
      {u"4294967296", VT_UI4},
      {u"2147483648", VT_INT},
      {u"4294967296", VT_UINT},
      {u"2147483648", VT_ERROR},
      {u"1E39", VT_R4},
      {u"-1E39", VT_R4},
      {u"1E309", VT_R8},
      {u"922337203685477.5808", VT_CY},
      {u"-922337203685477.58086", VT_CY},
      {u"&H100", VT_UI1},
      {u"&H10000", VT_I2},
      {u"&H1FFFFFFFFFFFFFFFF", VT_I4},
      {u"1E100000000000", VT_I4},
      {u"99999999999999999999999", VT_UI8},
      {u"18446744073709551616", VT_UI8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.text) + " to vt " + std::to_string(c.vt));
    EXPECT_EQ(convert_text(c.text, c.vt), failed(DISP_E_OVERFLOW));
  }
  // The edges themselves fit.
  EXPECT_EQ(convert_text(u"18446744073709551615", VT_UI8), "UI8:18446744073709551615");
  // Too small is no error: the value is below the smallest double and becomes 0, whereas "1E309"
  // at the other end fails.
  EXPECT_EQ(convert_text(u"1E-400", VT_R8), "R8:0");
}

TEST(VariantChangeType, TextThatIsNotOfTheTypeMismatches) {
  const struct {
    std::u16string_view text;
    VARTYPE vt;
  } cases[] = {
      {u"", VT_I4},
      {u"   ", VT_I4},
      {u"abc", VT_I4},
      {u"12abc", VT_I4},
      {u"1..2", VT_R8},
      {u"1E", VT_I4},
      {u"1E+", VT_R8},
      {u"&H", VT_I4},
      {u"&HG", VT_I4},
      {u"&X1", VT_I4},
      {u"-&H1", VT_I4},
      {u"--1", VT_I4},
      {u"- 1", VT_I4},
      {u"+", VT_I4},
      {u".", VT_R8},
      {u",1", VT_I4},
      {u"1,", VT_I4},
      {u"1 2", VT_I4},
      {u"Truth", VT_BOOL},
      {u"", VT_BOOL},
      {u"True", VT_I4},
      {u"\u0661", VT_I4},
      {u"", VT_R4},
      {u"", VT_CY},
      {u"", VT_DATE},
      {u"   ", VT_DATE},
      {u"abc", VT_DATE},
      {u"2/29/2001", VT_DATE},
      {u"32/13/2000", VT_DATE},
      {u"9/1/2000 xyz", VT_DATE},
      {u"36770", VT_DATE},
      {u"1", VT_NULL},
      {u"1.2.3", VT_DECIMAL},
      {u"x", VT_DISPATCH},
      {u"x", VT_UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.text) + " to vt " + std::to_string(c.vt));
    EXPECT_EQ(convert_text(c.text, c.vt), failed(DISP_E_TYPEMISMATCH));
  }
}

TEST(VariantChangeType, TextEndsAtItsFirstNulAndNullTextIsEmpty) {
  const char16_t with_nul[] = {u'1', u'2', 0, u'x'};
  // The explicit length of 4 carries the NUL and the 'x' into the view. Parsing must stop at the
  // NUL: had the 'x' been read, the text would be a mismatch like "12abc".
  EXPECT_EQ(convert_text(std::u16string_view(with_nul, 4), VT_I4), "I4:12");
  VARIANT null_text{};
  // A null BSTR is a valid form of empty text, so it fails for numbers and dates just as "" does.
  // Converted to VT_BSTR it succeeds and stays null. The variant holds nothing to free and needs
  // no owner.
  null_text.vt = VT_BSTR;
  EXPECT_EQ(convert(null_text, VT_I4), failed(DISP_E_TYPEMISMATCH));
  EXPECT_EQ(convert(null_text, VT_DATE), failed(DISP_E_TYPEMISMATCH));
  EXPECT_EQ(convert(null_text, VT_BSTR), "BSTR:(null)");
}

TEST(VariantChangeType, LoneSurrogatesAreJustNotNumbers) {
  // The rows cover a lone high surrogate before a digit, a lone low one after it, and a high one
  // inside a hex number. Each view spans all four units; in the first two rows the zeros end the
  // text early.
  const char16_t texts[][4] = {{0xD800, u'1', 0, 0}, {u'1', 0xDC00, 0, 0}, {u'&', u'H', 0xDBFF, u'1'}};
  for (const auto& text : texts) {
    for (VARTYPE vt : {VT_I4, VT_R8, VT_CY, VT_BOOL, VT_DATE}) {
      SCOPED_TRACE(vt);
      EXPECT_EQ(convert_text(std::u16string_view(text, 4), vt), failed(DISP_E_TYPEMISMATCH));
    }
  }
}

// The expected text leaves out the "BSTR:" prefix, which the test adds. The flags matter to the
// boolean rows, where they choose between "-1" and "True".
struct to_text_case {
  VARIANT value;
  USHORT flags;
  const char* text;
};

TEST(VariantChangeType, EveryTypeToText) {
  // VT_R8 is written with at most 15 significant digits, so 0.1 + 0.2 reads "0.3", and VT_R4 with
  // 7, so 16777216 reads "1.677722E+07". An integer part longer than that limit switches to an
  // exponent: 123456789012345 has 15 digits and stays plain, 1e15 has 16 and becomes "1E+15". On
  // the small side 0.0001 is plain and 1e-5 is not. Negative zero loses its sign. A date without a
  // fraction drops the time, day 0 drops the date, and the value 0 itself prints as midnight.
  const to_text_case cases[] = {
      {make(VT_I1, -5), 0, "-5"},
      {make(VT_UI1, 255), 0, "255"},
      {make(VT_I2, -32768), 0, "-32768"},
      {make(VT_UI2, 65535), 0, "65535"},
      {make(VT_I4, 0), 0, "0"},
      {make(VT_I4, 1234567890), 0, "1234567890"},
      {make(VT_I4, std::numeric_limits<int32_t>::min()), 0, "-2147483648"},
      {make(VT_UI4, 4294967295u), 0, "4294967295"},
      {make(VT_INT, -7), 0, "-7"},
      {make(VT_UINT, 7u), 0, "7"},
      {make(VT_ERROR, -2147352571), 0, "-2147352571"},
      {make(VT_I8, std::numeric_limits<int64_t>::min()), 0, "-9223372036854775808"},
      {make(VT_BOOL, VARIANT_TRUE), 0, "-1"},
      {make(VT_BOOL, VARIANT_FALSE), 0, "0"},
      {make(VT_BOOL, VARIANT_TRUE), VARIANT_ALPHABOOL, "True"},
      {make(VT_BOOL, VARIANT_FALSE), VARIANT_ALPHABOOL, "False"},
      {make(VT_BOOL, VARIANT_TRUE), VARIANT_LOCALBOOL, "True"},
      {make(VT_R8, 437.324), 0, "437.324"},
      {make(VT_R8, 1.0 / 3), 0, "0.333333333333333"},
      {make(VT_R8, 2.5), 0, "2.5"},
      {make(VT_R8, 100.0), 0, "100"},
      {make(VT_R8, -0.5), 0, "-0.5"},
      {make(VT_R8, -0.0), 0, "0"},
      {make(VT_R8, 0.1 + 0.2), 0, "0.3"},
      {make(VT_R8, 123456789012345.0), 0, "123456789012345"},
      {make(VT_R8, 1e15), 0, "1E+15"},
      {make(VT_R8, 1.23456789012346e15), 0, "1.23456789012346E+15"},
      {make(VT_R8, 1e-5), 0, "1E-05"},
      {make(VT_R8, 0.0001), 0, "0.0001"},
      {make(VT_R8, -2.5e100), 0, "-2.5E+100"},
      {make(VT_R4, 1.0f / 3), 0, "0.3333333"},
      {make(VT_R4, 0.1f), 0, "0.1"},
      {make(VT_R4, 16777216.0f), 0, "1.677722E+07"},
      {make(VT_CY, 12345), 0, "1.2345"},
      {make(VT_CY, 10000), 0, "1"},
      {make(VT_CY, -5000), 0, "-0.5"},
      {make(VT_CY, 0), 0, "0"},
      {make(VT_CY, std::numeric_limits<int64_t>::min()), 0, "-922337203685477.5808"},
      {make(VT_DATE, 36770), 0, "9/1/2000"},
      {make(VT_DATE, 36770.4375), 0, "9/1/2000 10:30:00 AM"},
      {make(VT_DATE, 0.4375), 0, "10:30:00 AM"},
      {make(VT_DATE, 0), 0, "12:00:00 AM"},
      {make(VT_EMPTY, 0), 0, ""},
  };
  for (const to_text_case& c : cases) {
    SCOPED_TRACE(describe(c.value));
    EXPECT_EQ(convert(c.value, VT_BSTR, c.flags), std::string("BSTR:") + c.text);
  }
}

// A NaN, an infinity and a date beyond the calendar have a source type that can be written but a
// value that can't, so they overflow; VT_NULL is refused as a type.
TEST(VariantChangeType, ValuesWithoutATextFail) {
  EXPECT_EQ(convert(make(VT_NULL, 0), VT_BSTR), failed(DISP_E_TYPEMISMATCH));
  EXPECT_EQ(convert(make(VT_R8, std::nan("")), VT_BSTR), failed(DISP_E_OVERFLOW));
  EXPECT_EQ(convert(make(VT_R4, INFINITY), VT_BSTR), failed(DISP_E_OVERFLOW));
  EXPECT_EQ(convert(make(VT_DATE, 1e7), VT_BSTR), failed(DISP_E_OVERFLOW));
}

TEST(VariantChangeType, TextRoundTripsThroughEachType) {
  // Each text must already be in the form the conversion to text writes, such as "1E+15" and not
  // "1e15", or the trip can't end where it began. "79228162514264337593543950335" is 2^96 - 1, the
  // largest decimal.
  const struct {
    std::u16string_view text;
    VARTYPE vt;
  } cases[] = {
      {u"-128", VT_I1},
      {u"255", VT_UI1},
      {u"-32768", VT_I2},
      {u"65535", VT_UI2},
      {u"-1", VT_I4},
      {u"4294967295", VT_UI4},
      {u"-2147483648", VT_INT},
      {u"4294967295", VT_UINT},
      {u"-5", VT_ERROR},
      {u"0.1", VT_R4},
      {u"0.333333333333333", VT_R8},
      {u"1E+15", VT_R8},
      {u"1.5", VT_CY},
      {u"-12.5", VT_DECIMAL},
      {u"79228162514264337593543950335", VT_DECIMAL},
      {u"9/1/2000 10:30:00 AM", VT_DATE},
      {u"12:00:00 AM", VT_DATE},
      {u"-1", VT_BOOL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.text));
    owned_variant v(make_text(c.text));
    // ASSERT matters here. A failed conversion leaves the text in place, so carrying on would turn
    // text into text and the final comparison would pass without testing the type.
    ASSERT_EQ(VariantChangeType(&v.v, &v.v, 0, c.vt), S_OK);
    ASSERT_EQ(VariantChangeType(&v.v, &v.v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(describe(v.v), "BSTR:" + narrow(c.text));
  }
}

// The expectation is a string, not a variant, so one table can mix values with failures.
struct numeric_case {
  VARIANT source;
  VARTYPE vt;
  std::string expected;  // a description, or a failure
};

TEST(VariantChangeType, NumbersBetweenTypes) {
  // Numbers follow the same half-to-even rule as text: currency 25000 is 2.5 and gives 2, 35000 is
  // 3.5 and gives 4, and 36770.5 as a date gives 36770. Going to currency multiplies by 10000, so
  // the integer 922337203685478 overflows by less than one whole unit. Dates must lie strictly
  // between -657435 and 2958466; the rows at -657434.5 and 2958465.99999999 still fit. VT_EMPTY
  // acts as zero and may become VT_NULL, but VT_NULL becomes neither a number nor a date.
  const numeric_case cases[] = {
      {make(VT_R8, 2.5), VT_I4, "I4:2"},
      {make(VT_R8, 3.5), VT_I4, "I4:4"},
      {make(VT_R8, 25427.45), VT_I4, "I4:25427"},
      {make(VT_R8, 25427.55), VT_I4, "I4:25428"},
      {make(VT_R8, -2.5), VT_I2, "I2:-2"},
      {make(VT_R4, 2.5f), VT_I2, "I2:2"},
      {make(VT_R8, 1e10), VT_I4, failed(DISP_E_OVERFLOW)},
      {make(VT_R8, std::nan("")), VT_I4, failed(DISP_E_OVERFLOW)},
      {make(VT_R8, 1e20), VT_UI8, failed(DISP_E_OVERFLOW)},
      {make(VT_I4, -1), VT_UI4, failed(DISP_E_OVERFLOW)},
      {make(VT_I4, 300), VT_UI1, failed(DISP_E_OVERFLOW)},
      {make(VT_I4, -128), VT_I1, "I1:-128"},
      {make(VT_UI1, 200), VT_I1, failed(DISP_E_OVERFLOW)},
      {make(VT_UI4, 4294967295u), VT_I4, failed(DISP_E_OVERFLOW)},
      {make(VT_UI8, 18446744073709551615ull), VT_R8, "R8:1.8446744073709552e+19"},
      {make(VT_I8, std::numeric_limits<int64_t>::min()), VT_I4, failed(DISP_E_OVERFLOW)},
      {make(VT_I4, 5), VT_R8, "R8:5"},
      {make(VT_I4, 7), VT_BOOL, "BOOL:-1"},
      {make(VT_R8, 0.25), VT_BOOL, "BOOL:-1"},
      {make(VT_I4, 0), VT_BOOL, "BOOL:0"},
      {make(VT_BOOL, VARIANT_TRUE), VT_I4, "I4:-1"},
      {make(VT_BOOL, VARIANT_TRUE), VT_UINT, failed(DISP_E_OVERFLOW)},  // read as the 16-bit -1
      {make(VT_ERROR, -5), VT_I4, "I4:-5"},
      {make(VT_CY, 25000), VT_I4, "I4:2"},
      {make(VT_CY, 35000), VT_I4, "I4:4"},
      {make(VT_CY, -25000), VT_I4, "I4:-2"},
      {make(VT_CY, 15001), VT_I4, "I4:2"},
      {make(VT_CY, std::numeric_limits<int64_t>::min()), VT_I8, "I8:-922337203685478"},
      {make(VT_CY, 12345), VT_R8, "R8:1.2344999999999999"},
      {make(VT_I4, 5), VT_CY, "CY:50000"},
      {make(VT_R8, 2.5), VT_CY, "CY:25000"},
      {make(VT_I8, 922337203685478ll), VT_CY, failed(DISP_E_OVERFLOW)},
      {make(VT_R8, 1e15), VT_CY, failed(DISP_E_OVERFLOW)},
      {make(VT_I4, 36770), VT_DATE, "DATE:36770"},
      {make(VT_R8, 36770.4375), VT_DATE, "DATE:36770.4375"},
      {make(VT_R8, 2958465.99999999), VT_DATE, describe(make(VT_DATE, 2958465.99999999))},
      {make(VT_R8, -657434.5), VT_DATE, "DATE:-657434.5"},
      {make(VT_R8, 1e7), VT_DATE, failed(DISP_E_OVERFLOW)},
      {make(VT_R8, -657435), VT_DATE, failed(DISP_E_OVERFLOW)},
      {make(VT_R8, 2958466), VT_DATE, failed(DISP_E_OVERFLOW)},
      {make(VT_DATE, 36770.5), VT_I4, "I4:36770"},
      {make(VT_DATE, 36771.5), VT_I4, "I4:36772"},
      {make(VT_DATE, 36770.25), VT_R8, "R8:36770.25"},
      {make(VT_R8, 3.4e39), VT_R4, failed(DISP_E_OVERFLOW)},
      {make(VT_R8, 1e-50), VT_R4, "R4:0"},
      {make(VT_EMPTY, 0), VT_I4, "I4:0"},
      {make(VT_EMPTY, 0), VT_R8, "R8:0"},
      {make(VT_EMPTY, 0), VT_DATE, "DATE:0"},
      {make(VT_EMPTY, 0), VT_BOOL, "BOOL:0"},
      {make(VT_EMPTY, 0), VT_NULL, "NULL"},
      {make(VT_NULL, 0), VT_I4, failed(DISP_E_TYPEMISMATCH)},
      {make(VT_NULL, 0), VT_DATE, failed(DISP_E_TYPEMISMATCH)},
      {make(VT_I4, 1), VT_NULL, failed(DISP_E_TYPEMISMATCH)},
      {make(VT_I4, 1), VT_EMPTY, "EMPTY"},
      {make(VT_I4, 1), VT_DISPATCH, failed(DISP_E_TYPEMISMATCH)},
      {make(VT_I4, 9), VT_I4, "I4:9"},
  };
  for (const numeric_case& c : cases) {
    SCOPED_TRACE(describe(c.source) + " to vt " + std::to_string(c.vt));
    EXPECT_EQ(convert(c.source, c.vt), c.expected);
  }
}

TEST(VariantChangeType, DecimalsKeepTheWrittenDigits) {
  using innkeep::test::make_decimal;
  // Both strings are named locals because the table stores views of them; a temporary would be
  // gone before the loop reads it.
  const std::u16string pi = u"3.14159265358979323846264338327950288";
  const std::u16string tiny = u"0." + std::u16string(27, u'0') + u"15";  // 1.5E-28
  // The arguments of make_decimal are sign, high 32 bits, low 64 bits and scale, the value being
  // the 96-bit integer divided by 10^scale. "12.50" is stored as 125 at scale 1, so the trailing
  // zero is dropped. 1.5E-28 is one and a half units of the last place and ties to 2. "-1E-40"
  // rounds to zero and loses its sign as well.
  const text_case cases[] = {
      {u"12.50", VT_DECIMAL, make_decimal(false, 0, 125, 1)},
      {u"-0.001", VT_DECIMAL, make_decimal(true, 0, 1, 3)},
      {u"79228162514264337593543950335", VT_DECIMAL, make_decimal(false, ~0u, ~0ull, 0)},
      {u"1E28", VT_DECIMAL, make_decimal(false, 542101086, 4477988020393345024ull, 0)},
      {u"1E-28", VT_DECIMAL, make_decimal(false, 0, 1, 28)},
      {tiny, VT_DECIMAL, make_decimal(false, 0, 2, 28)},  // half to even at the 28th place
      {u"-1E-40", VT_DECIMAL, make_decimal(false, 0, 0, 0)},
      // 29 digits fit in 96 bits here, so the 28th place is where the digits stop.
      {pi, VT_DECIMAL, make_decimal(false, 1703060790, 798325178935697193ull, 28)},
      {u"&HFF", VT_DECIMAL, make_decimal(false, 0, 255, 0)},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(narrow(c.text));
    EXPECT_EQ(convert_text(c.text, c.vt), describe(c.expected));
  }
  // The first text is 2^96, one more than the largest decimal. A scale can only divide, so nothing
  // can absorb the positive exponents of the other two.
  for (std::u16string_view text : {u"79228162514264337593543950336", u"1E29", u"-1E100"}) {
    SCOPED_TRACE(narrow(text));
    EXPECT_EQ(convert_text(text, VT_DECIMAL), failed(DISP_E_OVERFLOW));
  }

  // Doubles enter at 15 significant digits, so 1.0 / 3 becomes 333333333333333 at scale 15.
  // Currency keeps its integer and takes scale 4. Text drops trailing zeros, so 1000 at scale 2
  // reads "10". A scale above 28 makes the source itself invalid, hence E_INVALIDARG and not an
  // overflow or a mismatch.
  const numeric_case numbers[] = {
      {make(VT_I4, -5), VT_DECIMAL, describe(make_decimal(true, 0, 5, 0))},
      {make(VT_CY, 12345), VT_DECIMAL, describe(make_decimal(false, 0, 12345, 4))},
      {make(VT_R8, 0.1), VT_DECIMAL, describe(make_decimal(false, 0, 1, 1))},  // at 15 digits
      {make(VT_R8, 1.0 / 3), VT_DECIMAL, describe(make_decimal(false, 0, 333333333333333ull, 15))},
      {make(VT_BOOL, VARIANT_TRUE), VT_DECIMAL, describe(make_decimal(true, 0, 1, 0))},
      {make(VT_R8, 1e30), VT_DECIMAL, failed(DISP_E_OVERFLOW)},
      {make(VT_R8, std::nan("")), VT_DECIMAL, failed(DISP_E_OVERFLOW)},
      {make_decimal(true, 0, 25, 1), VT_I4, "I4:-2"},
      {make_decimal(false, 0, 35, 1), VT_I4, "I4:4"},
      {make_decimal(false, 0, 12345, 4), VT_CY, "CY:12345"},
      {make_decimal(false, 0, 1, 1), VT_R8, describe(make(VT_R8, 0.1))},
      {make_decimal(false, ~0u, ~0ull, 0), VT_I8, failed(DISP_E_OVERFLOW)},
      {make_decimal(true, 0, 125, 1), VT_BSTR, "BSTR:-12.5"},
      {make_decimal(false, 0, 1, 28), VT_BSTR, "BSTR:0." + std::string(27, '0') + "1"},
      {make_decimal(false, 0, 1000, 2), VT_BSTR, "BSTR:10"},
      {make_decimal(false, 0, 0, 5), VT_BSTR, "BSTR:0"},
      {make_decimal(false, 0, 1, 29), VT_I4, failed(E_INVALIDARG)},  // no such scale
      {make_decimal(false, 0, 1, 29), VT_BSTR, failed(E_INVALIDARG)},
  };
  for (const numeric_case& c : numbers) {
    SCOPED_TRACE(describe(c.source) + " to vt " + std::to_string(c.vt));
    EXPECT_EQ(convert(c.source, c.vt), c.expected);
  }
}

TEST(VariantChangeType, InvalidTypesAreBadVarType) {
  // Each type is tried as a target and then as a source. By-reference types belong here as
  // targets, since a conversion yields a value and never a reference.
  for (VARTYPE vt : {VARTYPE{15}, VARTYPE{VT_VARIANT}, VARTYPE{VT_VOID}, VARTYPE{VT_HRESULT}, VARTYPE{0x07FF},
                     VARTYPE{VT_BYREF | VT_I4}, VARTYPE{VT_ARRAY | VT_I4}, VARTYPE{VT_RECORD}, VARTYPE{VT_LPWSTR}}) {
    SCOPED_TRACE(vt);
    EXPECT_EQ(convert_text(u"1", vt), failed(DISP_E_BADVARTYPE));
    VARIANT bad_source{};
    // As a source VT_BYREF | VT_I4 is a legal type, and with its null pointer it would fail on the
    // pointer instead of the type. VT_BYREF | VT_EMPTY is used in its place because no such
    // reference exists.
    bad_source.vt = vt == (VT_BYREF | VT_I4) ? VARTYPE{VT_BYREF | VT_EMPTY} : vt;
    EXPECT_EQ(convert(bad_source, VT_I4), failed(DISP_E_BADVARTYPE));
  }
  EXPECT_EQ(VariantChangeType(nullptr, nullptr, 0, VT_I4), E_INVALIDARG);
}

TEST(VariantChangeType, InPlaceReplacesTheValueAndFreesTheOld) {
  // A plain VARIANT, so the test itself has to clear it at the end. Source and destination are one
  // object in each call, so the new value must be complete before the old text is freed.
  VARIANT v = make_text(u"42");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // the text is freed: ASan would see a leak
  EXPECT_EQ(describe(v), "I4:42");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(describe(v), "BSTR:42");
  // The text made by the previous step is the second string that an in-place conversion has to
  // free.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_R8), S_OK);
  EXPECT_EQ(describe(v), "R8:42");
  EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(VariantChangeType, FailureLeavesTheDestinationUntouched) {
  owned_variant dest(make_text(u"keep"));
  // The pointer is remembered as well as the text: an equal pointer shows the string wasn't
  // replaced by a copy, and reading it afterwards shows it wasn't freed.
  BSTR kept = dest.v.bstrVal;
  const struct {
    std::u16string_view text;
    VARTYPE vt;
    HRESULT hr;
  } cases[] = {{u"abc", VT_I4, DISP_E_TYPEMISMATCH},
               {u"128", VT_I1, DISP_E_OVERFLOW},
               {u"2/29/2001", VT_DATE, DISP_E_TYPEMISMATCH},
               {u"1", VARTYPE{15}, DISP_E_BADVARTYPE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.text));
    owned_variant source(make_text(c.text));
    EXPECT_EQ(VariantChangeType(&dest.v, &source.v, 0, c.vt), c.hr);
    EXPECT_EQ(dest.v.bstrVal, kept);
    EXPECT_EQ(describe(dest.v), "BSTR:keep");
    // In place as well: the source keeps its text.
    BSTR own = source.v.bstrVal;
    // With one variant as both sides, clearing early would destroy the only copy of the input.
    EXPECT_EQ(VariantChangeType(&source.v, &source.v, 0, c.vt), c.hr);
    EXPECT_EQ(source.v.bstrVal, own);
    EXPECT_EQ(describe(source.v), "BSTR:" + narrow(c.text));
  }
}

TEST(VariantChangeType, SuccessReleasesWhatTheDestinationHeld) {
  // Declared before dest so that it outlives the variant pointing at it. Its count starts at 1;
  // the AddRef below makes 2 on dest's behalf, and the conversion must bring it back to 1.
  counted_object object;
  owned_variant dest;
  dest.v.vt = VT_UNKNOWN;
  dest.v.punkVal = &object;
  object.AddRef();
  owned_variant source(make_text(u"7"));
  ASSERT_EQ(VariantChangeType(&dest.v, &source.v, 0, VT_UI2), S_OK);
  EXPECT_EQ(describe(dest.v), "UI2:7");
  EXPECT_EQ(object.references, 1u);
}

TEST(VariantChangeType, ReferencesAreFollowedAndNotFreed) {
  // The by-reference variants here are plain VARIANTs, since they own nothing: the number and the
  // text belong to the test.
  LONG number = 42;
  VARIANT by_number{};
  by_number.vt = VT_BYREF | VT_I4;
  by_number.plVal = &number;
  EXPECT_EQ(convert(by_number, VT_BSTR), "BSTR:42");

  BSTR text = SysAllocString(u"9/23/2000");
  VARIANT by_text{};
  by_text.vt = VT_BYREF | VT_BSTR;
  by_text.pbstrVal = &text;
  EXPECT_EQ(convert(by_text, VT_DATE), "DATE:36792");
  EXPECT_EQ(convert(by_text, VT_BSTR), "BSTR:9/23/2000");  // the same base type: a copy
  // In place, the reference is replaced by the value; the text it pointed at stays the caller's.
  ASSERT_EQ(VariantChangeType(&by_text, &by_text, 0, VT_I2), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(VariantChangeType(&by_text, &by_text, 0, VT_DATE), S_OK);
  EXPECT_EQ(describe(by_text), "DATE:36792");
  // Reads the caller's string after the in-place conversion. Had the reference been treated as
  // owned, this would touch freed memory and the SysFreeString below would free it twice.
  EXPECT_EQ(std::u16string(text), u"9/23/2000");
  SysFreeString(text);

  // A reference to a variant converts whatever that variant holds: 15000 is 1.5 in currency, which
  // ties to 2 as an integer and reads "1.5" as text.
  owned_variant inner(make(VT_CY, 15000));
  VARIANT by_variant{};
  by_variant.vt = VT_BYREF | VT_VARIANT;
  by_variant.pvarVal = &inner.v;
  EXPECT_EQ(convert(by_variant, VT_I4), "I4:2");
  EXPECT_EQ(convert(by_variant, VT_BSTR), "BSTR:1.5");

  // Zero-initialised, so the reference points nowhere. It is reported as a bad argument, even
  // though VT_R8 to VT_I4 is a supported conversion.
  VARIANT null_ref{};
  null_ref.vt = VT_BYREF | VT_R8;
  EXPECT_EQ(convert(null_ref, VT_I4), failed(E_INVALIDARG));
}

TEST(VariantChangeType, ObjectsConvertThroughTheirValueProperty) {
  counted_object object;
  object.value = make_text(u"9/1/2000");
  VARIANT dispatch{};
  dispatch.vt = VT_DISPATCH;
  // The pointer is borrowed without an AddRef, so this variant must not be cleared; doing so would
  // release a reference it never took.
  dispatch.pdispVal = &object;
  EXPECT_EQ(convert(dispatch, VT_DATE), "DATE:36770");
  EXPECT_EQ(convert(dispatch, VT_BSTR), "BSTR:9/1/2000");
  // One read for each conversion. With VARIANT_NOVALUEPROP the count must stay at 2, which shows
  // that the property isn't even fetched.
  EXPECT_EQ(object.value_reads, 2);
  EXPECT_EQ(convert(dispatch, VT_DATE, VARIANT_NOVALUEPROP), failed(DISP_E_TYPEMISMATCH));
  EXPECT_EQ(object.value_reads, 2);

  VARIANT unknown{};
  unknown.vt = VT_UNKNOWN;
  unknown.punkVal = &object;
  EXPECT_EQ(convert(unknown, VT_I4), failed(DISP_E_TYPEMISMATCH));  // "9/1/2000" is no integer

  // A value that is itself an object is not followed further.
  counted_object outer;
  outer.value.vt = VT_DISPATCH;
  outer.value.pdispVal = &object;
  // outer.value now holds a reference of its own, which the VariantClear below gives back before
  // the counts are checked. A count above 1 would then mean the failed conversion kept a
  // reference.
  object.AddRef();
  VARIANT nested{};
  nested.vt = VT_DISPATCH;
  nested.pdispVal = &outer;
  EXPECT_EQ(convert(nested, VT_BSTR), failed(DISP_E_TYPEMISMATCH));
  VariantClear(&outer.value);
  EXPECT_EQ(object.references, 1u);
  EXPECT_EQ(outer.references, 1u);

  // Converted in place, the variant gives up the reference it held.
  VARIANT held{};
  held.vt = VT_DISPATCH;
  held.pdispVal = &object;
  // The in-place conversion releases what the variant held, so held needs a real reference here,
  // unlike the borrowed ones above.
  object.AddRef();
  ASSERT_EQ(VariantChangeType(&held, &held, 0, VT_BSTR), S_OK);
  EXPECT_EQ(describe(held), "BSTR:9/1/2000");
  EXPECT_EQ(object.references, 1u);
  VariantClear(&held);
}

TEST(VariantChangeType, ObjectsBetweenDispatchAndUnknown) {
  counted_object object;
  VARIANT dispatch{};
  dispatch.vt = VT_DISPATCH;
  dispatch.pdispVal = &object;
  {
    // The block ends the life of both variants before the last count is checked. Inside it the
    // count goes from 1 to 2 to 3, as each successful conversion adds a reference for its result
    // and leaves its source's alone.
    owned_variant as_unknown;
    ASSERT_EQ(VariantChangeType(&as_unknown.v, &dispatch, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(as_unknown.v.vt, VT_UNKNOWN);
    EXPECT_EQ(as_unknown.v.punkVal, static_cast<IUnknown*>(&object));
    EXPECT_EQ(object.references, 2u);
    owned_variant back;
    ASSERT_EQ(VariantChangeType(&back.v, &as_unknown.v, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(back.v.pdispVal, &object);
    EXPECT_EQ(object.references, 3u);
  }
  EXPECT_EQ(object.references, 1u);

  // Built with false, the object can be held as IUnknown but not obtained as IDispatch. That rules
  // out the dispatch target and, with no value property to read, text as well. The failed attempts
  // must leave the count at 1.
  counted_object plain(false);
  VARIANT unknown{};
  unknown.vt = VT_UNKNOWN;
  unknown.punkVal = &plain;
  EXPECT_EQ(convert(unknown, VT_DISPATCH), failed(DISP_E_TYPEMISMATCH));
  EXPECT_EQ(convert(unknown, VT_BSTR), failed(DISP_E_TYPEMISMATCH));
  EXPECT_EQ(plain.references, 1u);
}

// The date tells the field order apart: month first it is 1 September, day 36770, while day first
// it would be 9 January, day 36534.
TEST(VariantChangeType, ExTakesALocaleAndReadsEnUs) {
  owned_variant source(make_text(u"9/1/2000"));
  owned_variant result;
  ASSERT_EQ(VariantChangeTypeEx(&result.v, &source.v, LOCALE_EN_US, 0, VT_DATE), S_OK);
  EXPECT_EQ(describe(result.v), "DATE:36770");
}

}  // namespace
