/*
 * Checks that case folding and ordering touch ASCII letters only, for both byte and UTF-16
 * strings.
 */
#include <innkeep/case_fold.h>

#include <gtest/gtest.h>

namespace {

using innkeep::equal_ignoring_case;
using innkeep::less_ignoring_case;
using innkeep::lower_case;

TEST(CaseFold, OnlyAsciiLettersFold) {
  EXPECT_TRUE(equal_ignoring_case("StdOle2.TLB", "stdole2.tlb"));
  EXPECT_TRUE(equal_ignoring_case(u"HotelName", u"HOTELNAME"));
  EXPECT_FALSE(equal_ignoring_case("hotel", "hotels"));
  // Neighbours of the letters, and letters beyond ASCII, stay as they are.
  EXPECT_FALSE(equal_ignoring_case("@[", "`{"));
  // The second bytes differ by 0x20, the same gap as between 'A' and 'a', so folding by bit alone
  // would wrongly match them.
  EXPECT_FALSE(equal_ignoring_case("\xC3\x84", "\xC3\xA4"));  // Ä, ä in UTF-8
  EXPECT_FALSE(equal_ignoring_case(u"\u00C4", u"\u00E4"));
  EXPECT_EQ(lower_case("MiXeD-\xC3\x84"), "mixed-\xC3\x84");
  EXPECT_EQ(lower_case(u"ITypeInfo\u00C4"), u"itypeinfo\u00C4");
}

TEST(CaseFold, TheOrderTreatsCaseAsEqualAndPutsBytesBeyondAsciiLast) {
  EXPECT_FALSE(less_ignoring_case("MODULE", "module"));
  EXPECT_FALSE(less_ignoring_case("module", "MODULE"));
  EXPECT_TRUE(less_ignoring_case("Alpha", "beta"));
  EXPECT_TRUE(less_ignoring_case("beta", "Gamma"));
  // Bytes must compare as unsigned: 0xC3 is negative as a signed char and would sort before 'z'.
  EXPECT_TRUE(less_ignoring_case("z", "\xC3\xA4"));
  // When one text is a prefix of the other, the shorter comes first.
  EXPECT_TRUE(less_ignoring_case("ab", "ABC"));
}

}  // namespace
