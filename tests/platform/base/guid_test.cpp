/*
 * Checks the conversion of GUIDs to and from their 38-character registry form, through both the
 * narrow helpers and the wide platform calls, and then their comparison. One constant,
 * kReservation, serves as the value to format, the expected result of parsing, and the non-null
 * filler that failed parses must overwrite.
 */
#include <innkeep/guid.h>
#include <innkeep/hresult.h>
#include <innkeep/task_memory.h>

#include <gtest/gtest.h>

#include <string>

namespace {

INNKEEP_GUID(kReservation, 0xB8EDD5E0, 0x0BA2, 0x4C16, 0xB3, 0x0D, 0xDA, 0x6E, 0xA5, 0x67, 0x9E, 0x49);

// Widens char by char, which is right only for ASCII text such as these GUID strings.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(Guid, FormatsRegistryFormInUpperCase) {
  EXPECT_EQ(innkeep::guid_to_string(kReservation), "{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49}");
  OLECHAR text[39];
  ASSERT_EQ(StringFromGUID2(kReservation, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49}");
}

// The fourth group is the first two bytes of Data4 and the last group the other six, so 0x00, 0x04
// must print as 0004.
TEST(Guid, FormatsEveryFieldWithItsLeadingZeros) {
  const GUID low{0x00000001, 0x0002, 0x0003, {0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}};
  const GUID high{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  EXPECT_EQ(innkeep::guid_to_string(low), "{00000001-0002-0003-0004-000000000005}");
  EXPECT_EQ(innkeep::guid_to_string(high), "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}");
}

// The text takes 32 digits, 4 hyphens and 2 braces, 38 characters, plus a NUL. A buffer of 38 is
// therefore one short, and nothing may be written to it.
TEST(Guid, StringFromGUID2RefusesShortBuffer) {
  OLECHAR text[38] = {u'x'};
  EXPECT_EQ(StringFromGUID2(kReservation, text, 38), 0);
  EXPECT_EQ(text[0], u'x');
}

TEST(Guid, StringFromCLSIDAllocatesWithTaskAllocator) {
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(kReservation, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49}");
  // The caller owns the returned string and must release it with the task allocator.
  CoTaskMemFree(text);
}

TEST(Guid, ParsesEitherCaseAndRoundTrips) {
  CLSID parsed;
  ASSERT_EQ(CLSIDFromString(wide("{b8edd5e0-0ba2-4c16-b30d-da6ea5679e49}").c_str(), &parsed), S_OK);
  EXPECT_TRUE(IsEqualCLSID(parsed, kReservation));
  IID iid;
  ASSERT_EQ(IIDFromString(u"{00000000-0000-0000-C000-000000000046}", &iid), S_OK);
  EXPECT_EQ(iid.Data4[0], 0xC0);
  EXPECT_EQ(iid.Data4[7], 0x46);
}

TEST(Guid, MalformedTextsFailAndLeaveNull) {
  const char* cases[] = {
      "",
      "B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49",     // no braces
      "{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E4}",    // one digit short
      "{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E499}",  // one digit long
      "{B8EDD5E0_0BA2-4C16-B30D-DA6EA5679E49}",   // wrong separator
      "{G8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49}",   // not hexadecimal
      "{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49",    // missing closing brace
      "{+8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49}",   // sign where a digit belongs
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Starts as a real GUID so that GUID_NULL afterwards proves the failed call wrote to its
    // output.
    CLSID clsid = kReservation;
    EXPECT_EQ(CLSIDFromString(wide(text).c_str(), &clsid), CO_E_CLASSSTRING);
    EXPECT_TRUE(IsEqualGUID(clsid, GUID_NULL));
    IID iid = kReservation;
    // The same bad text gives a different error here than from CLSIDFromString.
    EXPECT_EQ(IIDFromString(wide(text).c_str(), &iid), E_INVALIDARG);
    EXPECT_FALSE(innkeep::guid_from_string(text).has_value());
  }
  CLSID clsid;
  EXPECT_EQ(CLSIDFromString(nullptr, &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(u"{}", nullptr), E_INVALIDARG);
}

TEST(Guid, EqualityAndOrderFollowStoredBytes) {
  GUID a = kReservation;
  GUID b = kReservation;
  EXPECT_TRUE(a == b);
  // Data1 is little-endian in memory: its lowest byte is stored first and decides the order.
  a.Data1 = 0x00000100;
  b.Data1 = 0x00000001;
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(a == b);
}

}  // namespace
