/*
 * Checks the BSTR functions against the memory layout callers depend on: a four-byte length in
 * bytes before the text, and a terminator after it that the length leaves out. Each test allocates
 * its own strings and frees them, except where a call has already left the pointer null.
 */
#include <innkeep/bstr.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The pointer addresses the text, so the prefix sits four bytes lower. The argument must not be
// null.
uint32_t prefix_of(BSTR s) {
  uint32_t n;
  std::memcpy(&n, reinterpret_cast<char*>(s) - 4, 4);
  return n;
}

TEST(Bstr, AllocStringKeepsLengthPrefixAndTerminator) {
  BSTR s = SysAllocString(u"Hotel");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(SysStringByteLen(s), 10u);
  EXPECT_EQ(prefix_of(s), 10u);
  EXPECT_EQ(s[5], 0);
  EXPECT_EQ(std::u16string(s), u"Hotel");
  SysFreeString(s);
}

TEST(Bstr, NullStandsForEmpty) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  // An empty text still gets an allocation of its own, unlike a null source, so it must be freed.
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], 0);
  SysFreeString(empty);
}

TEST(Bstr, LengthFormsKeepEmbeddedNuls) {
  const OLECHAR text[] = {u'a', u'b', 0, u'c', u'd'};
  BSTR s = SysAllocStringLen(text, 5);
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(s[3], u'c');
  EXPECT_EQ(s[5], 0);
  SysFreeString(s);

  BSTR zeroed = SysAllocStringLen(nullptr, 3);
  EXPECT_EQ(SysStringLen(zeroed), 3u);
  EXPECT_EQ(zeroed[3], 0);
  SysFreeString(zeroed);
}

TEST(Bstr, ByteLenFormCountsBytesAndMayBeOdd) {
  BSTR s = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(s), 3u);
  // Three bytes hold one whole 16-bit unit, and the odd byte is dropped from the count: 3 / 2 = 1.
  EXPECT_EQ(SysStringLen(s), 1u);
  EXPECT_EQ(std::memcmp(s, "abc", 3), 0);
  // Two zero bytes follow the odd length, enough for a full UTF-16 terminator.
  EXPECT_EQ(reinterpret_cast<char*>(s)[3], 0);
  EXPECT_EQ(reinterpret_cast<char*>(s)[4], 0);
  SysFreeString(s);
}

TEST(Bstr, ReAllocReplacesAndAcceptsItsOwnText) {
  BSTR s = SysAllocString(u"Arrival");
  ASSERT_TRUE(SysReAllocString(&s, u"Departure"));
  EXPECT_EQ(std::u16string(s), u"Departure");
  // A prefix of the string itself: the copy happens before the old text is freed.
  ASSERT_TRUE(SysReAllocStringLen(&s, s, 6));
  EXPECT_EQ(std::u16string(s), u"Depart");
  EXPECT_EQ(SysStringLen(s), 6u);
  // A null source frees the old text and stores null, yet still counts as success; nothing is left
  // to free.
  ASSERT_TRUE(SysReAllocString(&s, nullptr));
  EXPECT_EQ(s, nullptr);
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

}  // namespace
