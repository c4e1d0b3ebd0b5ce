/*
 * Checks conversion between UTF-8 and UTF-16 at two levels: the to_utf16 and to_utf8 helpers, and
 * the Win32-style calls with their flags, buffer sizes and last-error codes. Tables of byte and
 * unit sequences go through both levels, so the helpers and the calls must agree. Malformed input
 * is expected to turn into U+FFFD by default and to fail under the strict flags. The decode and
 * encode wrappers pair a result with its error code for the argument checks.
 */
#include <innkeep/codepage.h>
#include <innkeep/win32_error.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using innkeep::to_utf16;
using innkeep::to_utf8;

// U+FFFD, the replacement character that stands in for malformed input in the tables below.
constexpr char16_t R = 0xFFFD;

// The UTF-16 form of one scalar value, written out independently of the code under test.
std::u16string utf16_of(char32_t c) {
  if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
  c -= 0x10000;
  // The 20 bits left after the subtraction are split ten and ten. For U+1F600 that leaves 0xF600,
  // whose high part 0x3D gives 0xD83D and whose low part 0x200 gives 0xDE00.
  return {static_cast<char16_t>(0xD800 + (c >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
}

// Converts in the usual two steps: a call with no buffer asks for the size, and a second call
// fills a buffer of exactly that size. A size of 0 means failure and yields a marker text that no
// table expects. Empty input would give the marker too, since a length of 0 is an invalid
// argument.
std::u16string decode_with_call(const std::string& bytes, DWORD flags = 0) {
  const int length = static_cast<int>(bytes.size());
  const int needed = MultiByteToWideChar(CP_UTF8, flags, bytes.data(), length, nullptr, 0);
  if (needed == 0) return u"<failed>";
  std::u16string out(static_cast<size_t>(needed), u'\0');
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, flags, bytes.data(), length, out.data(), needed), needed);
  return out;
}

// The counterpart of decode_with_call. The last two arguments stay null because CP_UTF8 refuses a
// default character and a used-default flag.
std::string encode_with_call(const std::u16string& units, DWORD flags = 0) {
  const int length = static_cast<int>(units.size());
  const int needed = WideCharToMultiByte(CP_UTF8, flags, units.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed == 0) return "<failed>";
  std::string out(static_cast<size_t>(needed), '\0');
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, flags, units.data(), length, out.data(), needed, nullptr, nullptr), needed);
  return out;
}

struct Pair {
  std::string utf8;
  std::u16string utf16;
};

TEST(Codepage, WellFormedTextConvertsBothWays) {
  const std::vector<Pair> cases = {
      {"Grand Hotel", u"Grand Hotel"},
      {"Caf\xC3\xA9", u"Caf\u00E9"},
      {"\xE2\x82\xAC"
       "100",
       u"\u20AC100"},
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
      {"\xEF\xBF\xBF", {0xFFFF}},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(to_utf16(c.utf8), c.utf16);
    EXPECT_EQ(to_utf8(c.utf16), c.utf8);
    // With the strict flag a malformed sequence would fail instead of being replaced, so this also
    // proves that the sample is accepted as well-formed.
    EXPECT_EQ(decode_with_call(c.utf8, MB_ERR_INVALID_CHARS), c.utf16);
    EXPECT_EQ(encode_with_call(c.utf16, WC_ERR_INVALID_CHARS), c.utf8);
  }
}

TEST(Codepage, EveryScalarValueRoundTrips) {
  std::u16string all;
  size_t utf8_length = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogate code points are not scalar values and have no UTF-8 form of their own.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    all += utf16_of(c);
    // UTF-8 length by range: one byte below 0x80, two below 0x800, three below 0x10000 and four
    // above.
    utf8_length += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  const std::string bytes = to_utf8(all);
  EXPECT_EQ(bytes.size(), utf8_length);
  // Compared inside EXPECT_TRUE, since a failing EXPECT_EQ would print both strings of over a
  // million characters.
  EXPECT_TRUE(to_utf16(bytes) == all);
}

// Each maximal ill-formed prefix becomes one U+FFFD and decoding resumes right after it.
TEST(Codepage, MalformedUtf8BecomesReplacementCharacters) {
  // The number of R units shows where decoding resumes. In E0 80 AF the byte E0 must be followed
  // by A0 to BF, so E0 is rejected alone, and then 80 and AF are stray continuation bytes: three
  // replacements. E2 82 at the end is a valid beginning that was cut short, so it gives only one.
  const std::vector<Pair> cases = {
      {"\x80", {R}},
      {"a\xBF"
       "b",
       {u'a', R, u'b'}},
      {"\xC0\xAF", {R, R}},  // overlong '/'
      {"\xC1\xBF", {R, R}},
      {"\xE0\x80\xAF", {R, R, R}},         // overlong three-byte form
      {"\xED\xA0\x80", {R, R, R}},         // an encoded surrogate
      {"\xF4\x90\x80\x80", {R, R, R, R}},  // past U+10FFFF
      {"\xF5\x80", {R, R}},
      {"\xFF", {R}},
      {"\xE2\x82", {R}},  // cut short at the end
      {"\xF0\x9F\x98"
       "x",
       {R, u'x'}},
      {"\xE2\x82\xC3\xA9", {R, 0x00E9}},  // a new lead byte ends the broken sequence
  };
  for (const auto& c : cases) {
    // These bytes are not valid UTF-8, so the trace shows them in escaped form.
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(to_utf16(c.utf8), c.utf16);
    EXPECT_EQ(decode_with_call(c.utf8), c.utf16);
    // Clears the code left by the previous case, which would otherwise satisfy the check below
    // even if this call set nothing.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.utf8.data(), static_cast<int>(c.utf8.size()),
                                  nullptr, 0),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
}

TEST(Codepage, LoneSurrogatesBecomeReplacementCharacters) {
  // U+FFFD written as UTF-8, so one lone surrogate of two bytes grows to three.
  const std::string replacement = "\xEF\xBF\xBD";
  const std::vector<Pair> cases = {
      {replacement, {0xD800}},
      {replacement, {0xDFFF}},
      {"a" + replacement + "b", {u'a', 0xDBFF, u'b'}},
      {replacement + replacement, {0xDC00, 0xD800}},  // a pair in the wrong order
      {"x" + replacement, {u'x', 0xD83D}},            // a high surrogate at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_utf8(c.utf16), c.utf8);
    EXPECT_EQ(encode_with_call(c.utf16), c.utf8);
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.utf16.data(), static_cast<int>(c.utf16.size()),
                                  nullptr, 0, nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
}

TEST(Codepage, AnsiCodePageIsUtf8AndTakesADefaultCharacter) {
  EXPECT_EQ(to_utf16("Caf\xC3\xA9"), u"Caf\u00E9");
  char out[8] = {};
  // Starts as TRUE so that the check for FALSE proves the call wrote to it.
  BOOL used = TRUE;
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00E9", 1, out, sizeof out, nullptr, &used), 2);
  EXPECT_EQ(std::string(out, 2), "\xC3\xA9");
  EXPECT_EQ(used, FALSE);

  const char16_t broken[] = {u'a', 0xD800, u'b'};
  // The lone surrogate becomes the one-byte "?" given here and not the three-byte U+FFFD, so three
  // units give three bytes.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, broken, 3, out, sizeof out, "?", &used), 3);
  EXPECT_EQ(std::string(out, 3), "a?b");
  EXPECT_EQ(used, TRUE);

  char16_t wide[4] = {};
  // CP_ACP accepts MB_PRECOMPOSED, although the same flag with CP_UTF8 is an error even while both
  // decode UTF-8.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "\xC3\xA9", 2, wide, 4), 1);
  EXPECT_EQ(wide[0], 0x00E9);
}

// The buffer rules are the same in both directions: 0 capacity asks, -1 counts the NUL, and a
// buffer one short fails without writing.
TEST(Codepage, BufferRules) {
  // The length is what the caller passes, with -1 for NUL-terminated text; expected is the
  // resulting count in units of the target encoding.
  struct Case {
    const char* name;
    int length;
    int expected;
  };
  const std::string text = "Caf\xC3\xA9 \xF0\x9F\x98\x80";  // 10 bytes, 7 UTF-16 units
  const std::u16string wide = to_utf16(text);
  ASSERT_EQ(wide.size(), 7u);
  const std::vector<Case> decode_cases = {{"counted", 10, 7}, {"NUL-terminated", -1, 8}};
  for (const auto& c : decode_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text.c_str(), c.length, nullptr, 0), c.expected);
    std::u16string exact(static_cast<size_t>(c.expected), u'#');
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text.c_str(), c.length, exact.data(), c.expected), c.expected);
    // With -1 the terminator is converted and counted as well, so the expected text ends in an
    // explicit NUL.
    EXPECT_EQ(exact, c.length == -1 ? wide + u'\0' : wide);

    std::u16string short_buffer(static_cast<size_t>(c.expected - 1), u'#');
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text.c_str(), c.length, short_buffer.data(), c.expected - 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The filler must survive: a conversion that stopped halfway would have overwritten the first
    // characters.
    EXPECT_EQ(short_buffer, std::u16string(static_cast<size_t>(c.expected - 1), u'#'));
  }
  const std::vector<Case> encode_cases = {{"counted", 7, 10}, {"NUL-terminated", -1, 11}};
  for (const auto& c : encode_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), c.length, nullptr, 0, nullptr, nullptr), c.expected);
    std::string exact(static_cast<size_t>(c.expected), '#');
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), c.length, exact.data(), c.expected, nullptr, nullptr),
              c.expected);
    EXPECT_EQ(exact, c.length == -1 ? text + '\0' : text);

    std::string short_buffer(static_cast<size_t>(c.expected - 1), '#');
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), c.length, short_buffer.data(), c.expected - 1, nullptr,
                                  nullptr),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(short_buffer, std::string(static_cast<size_t>(c.expected - 1), '#'));
  }
}

struct Outcome {
  int result;
  DWORD error;
};

// Reads the error straight after the call, before anything else can change it, and clears it
// beforehand so that a stale code cannot pass for a new one.
Outcome decode(UINT cp, DWORD flags, const char* text, int length, char16_t* out, int capacity) {
  SetLastError(0);
  const int result = MultiByteToWideChar(cp, flags, text, length, out, capacity);
  return {result, GetLastError()};
}

Outcome encode(UINT cp, DWORD flags, const char16_t* text, int length, char* out, int capacity,
               const char* default_char = nullptr, BOOL* used = nullptr) {
  SetLastError(0);
  const int result = WideCharToMultiByte(cp, flags, text, length, out, capacity, default_char, used);
  return {result, GetLastError()};
}

TEST(Codepage, BadArgumentsFailWithTheirError) {
  char16_t wide[8] = {};
  char narrow[8] = {};
  BOOL used = FALSE;
  struct Case {
    const char* name;
    Outcome outcome;
    LONG error;
  };
  // The calls run while this table is being built, so the loop below only compares stored
  // outcomes. Each row breaks one rule and leaves the other arguments valid, which ties the error
  // code to that rule.
  const std::vector<Case> cases = {
      {"unknown code page (decode)", decode(1252, 0, "a", 1, wide, 8), ERROR_INVALID_PARAMETER},
      {"unknown code page (encode)", encode(437, 0, u"a", 1, narrow, 8), ERROR_INVALID_PARAMETER},
      {"null text", decode(CP_UTF8, 0, nullptr, 1, wide, 8), ERROR_INVALID_PARAMETER},
      {"zero length", decode(CP_UTF8, 0, "a", 0, wide, 8), ERROR_INVALID_PARAMETER},
      {"length below -1", encode(CP_UTF8, 0, u"a", -2, narrow, 8), ERROR_INVALID_PARAMETER},
      {"negative capacity", decode(CP_UTF8, 0, "a", 1, wide, -1), ERROR_INVALID_PARAMETER},
      {"capacity without buffer", encode(CP_UTF8, 0, u"a", 1, nullptr, 8), ERROR_INVALID_PARAMETER},
      {"precomposed with UTF-8", decode(CP_UTF8, MB_PRECOMPOSED, "a", 1, wide, 8), ERROR_INVALID_FLAGS},
      {"unknown encode flag", encode(CP_ACP, 0x400, u"a", 1, narrow, 8), ERROR_INVALID_FLAGS},
      {"default character with UTF-8", encode(CP_UTF8, 0, u"a", 1, narrow, 8, "?"), ERROR_INVALID_PARAMETER},
      {"used-default with UTF-8", encode(CP_UTF8, 0, u"a", 1, narrow, 8, nullptr, &used), ERROR_INVALID_PARAMETER},
      {"non-ASCII default character", encode(CP_ACP, 0, u"a", 1, narrow, 8, "\xE9"), ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.outcome.result, 0);
    EXPECT_EQ(c.outcome.error, static_cast<DWORD>(c.error));
  }
  // The rows share these two buffers, so one check at the end shows that no failing call wrote to
  // them.
  EXPECT_EQ(std::u16string(wide, 8), std::u16string(8, u'\0'));
  EXPECT_EQ(std::string(narrow, 8), std::string(8, '\0'));
}

}  // namespace
