/*
 * Writes registry values through the A and W forms and checks what each form reads back: the
 * bytes, the reported size and type, and the error codes. Narrow strings are UTF-8 and wide ones
 * UTF-16, so text put in through one form must be converted when it is read through the other.
 * Each test works on a key of its own below HKEY_CLASSES_ROOT and calls the API directly or
 * through the shared test helpers. The wide readers here first ask for the size, then fetch the
 * data. Expected sizes of strings count the terminating NUL.
 */
#include <innkeep/registry.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "registry_test_support.h"

namespace {

using namespace std::string_literals;
using innkeep::test::create;
using innkeep::test::Key;
using innkeep::test::read_bytes;
using innkeep::test::read_string;
using innkeep::test::set_string;

const BYTE* bytes_of(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }
const BYTE* bytes_of(const std::u16string& s) { return reinterpret_cast<const BYTE*>(s.data()); }
DWORD size_of(const std::string& s) { return static_cast<DWORD>(s.size()); }
// Registry sizes are bytes in both forms, hence two per UTF-16 unit. A NUL counts just when the
// text itself holds one: u"x\0"s gives 4, u"x"s gives 2.
DWORD size_of(const std::u16string& s) { return static_cast<DWORD>(s.size() * 2); }

// The value's bytes as the W form returns them.
std::string read_wide_bytes(HKEY key, const char16_t* name, DWORD* type) {
  DWORD size = 0;
  // A null buffer asks for the size alone. The type is taken from this call, not from the second
  // one.
  EXPECT_EQ(RegQueryValueExW(key, name, nullptr, type, nullptr, &size), ERROR_SUCCESS);
  std::string bytes(size, '\0');
  EXPECT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(bytes.data()), &size), ERROR_SUCCESS);
  // The second call writes back how much it stored, so the string is cut if that is less than
  // first announced.
  bytes.resize(size);
  return bytes;
}

std::u16string read_wide(HKEY key, const char16_t* name, DWORD* type) {
  std::string bytes = read_wide_bytes(key, name, type);
  EXPECT_EQ(bytes.size() % 2, 0u);
  // An odd size would lose its last byte in this division, which is why it is checked first.
  // Copying into a u16string also gives the units their proper alignment.
  std::u16string units(bytes.size() / 2, u'\0');
  std::memcpy(units.data(), bytes.data(), units.size() * 2);
  return units;
}

// What goes in through the A form and what each form reads back: string data gains exactly
// the terminators its type needs, everything else comes back byte for byte.
TEST(RegistryValues, EveryTypeRoundTripsThroughBothForms) {
  // The s suffix keeps embedded NULs but does not add the closing one: "Free"s is 4 bytes and must
  // come back as 5, while "one\0two\0"s is 8 bytes and must come back as the 4 of "one\0". A list
  // ends at its first empty string, and one with no strings reads back as a single NUL.
  struct Case {
    const char* name;
    DWORD type;
    std::string written;
    std::string read_a;
    std::u16string read_w;  // for string types; other types read the same bytes
  } cases[] = {
      {"Sz", REG_SZ, "Apartment\0"s, "Apartment\0"s, u"Apartment\0"s},
      {"SzWithoutNul", REG_SZ, "Free"s, "Free\0"s, u"Free\0"s},
      {"SzCutAtNul", REG_SZ, "one\0two\0"s, "one\0"s, u"one\0"s},
      {"SzEmpty", REG_SZ, ""s, "\0"s, u"\0"s},
      {"SzUnicode", REG_SZ, "Grüße 😀\0"s, "Grüße 😀\0"s, u"Grüße 😀\0"s},
      {"Expand", REG_EXPAND_SZ, "%ROOT%\\bin\0"s, "%ROOT%\\bin\0"s, u"%ROOT%\\bin\0"s},
      {"Multi", REG_MULTI_SZ, "a\0bc\0\0"s, "a\0bc\0\0"s, u"a\0bc\0\0"s},
      {"MultiUnterminated", REG_MULTI_SZ, "a\0bc"s, "a\0bc\0\0"s, u"a\0bc\0\0"s},
      {"MultiStopsAtEmpty", REG_MULTI_SZ, "a\0\0b\0\0"s, "a\0\0"s, u"a\0\0"s},
      {"MultiEmpty", REG_MULTI_SZ, ""s, "\0"s, u"\0"s},
      {"Dword", REG_DWORD, "\x01\x00\x00\x80"s, "\x01\x00\x00\x80"s, u""},
      {"Binary", REG_BINARY, "\x00\xFF\x00"s, "\x00\xFF\x00"s, u""},
      {"BinaryEmpty", REG_BINARY, ""s, ""s, u""},
      {"None", REG_NONE, "\x7F"s, "\x7F"s, u""},
  };
  Key key(create(HKEY_CLASSES_ROOT, "Values"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, bytes_of(c.written), size_of(c.written)), ERROR_SUCCESS);
    DWORD type = 0;
    EXPECT_EQ(read_bytes(key, c.name, &type), c.read_a);
    EXPECT_EQ(type, c.type);
    // Widening char by char works for ASCII names such as these; a multi-byte UTF-8 name would
    // come out wrong.
    std::u16string wide_name(c.name, c.name + std::strlen(c.name));
    // Cleared so that the type left by the narrow read cannot pass for the one the wide read
    // reports.
    type = 0;
    // Conversion applies to the three string types. The others have no wide text, so their raw
    // bytes are compared with the narrow expectation.
    if (c.type == REG_SZ || c.type == REG_EXPAND_SZ || c.type == REG_MULTI_SZ)
      EXPECT_EQ(read_wide(key, wide_name.c_str(), &type), c.read_w);
    else
      EXPECT_EQ(read_wide_bytes(key, wide_name.c_str(), &type), c.read_a);
    EXPECT_EQ(type, c.type);
  }
}

TEST(RegistryValues, WideWritesReadBackInBothForms) {
  Key key(create(HKEY_CLASSES_ROOT, "Wide"));
  // The letter Ĳ takes one unit or two bytes and the emoji two units or four bytes, so 1+4+1+2+1
  // gives 9 units and 2+4+1+4+1 gives 12 bytes.
  std::u16string text = u"Ĳssel 😀\0"s;
  ASSERT_EQ(RegSetValueExW(key, u"Name", 0, REG_SZ, bytes_of(text), size_of(text)), ERROR_SUCCESS);
  std::u16string list = u"x\0yz\0\0"s;
  ASSERT_EQ(RegSetValueExW(key, u"List", 0, REG_MULTI_SZ, bytes_of(list), size_of(list)), ERROR_SUCCESS);
  DWORD type = 0;
  // These names differ in case from the ones written, so the reads also rely on case folding in
  // both forms.
  EXPECT_EQ(read_wide(key, u"NAME", &type), text);
  EXPECT_EQ(read_bytes(key, "name"), "Ĳssel 😀\0"s);
  EXPECT_EQ(read_bytes(key, "list"), "x\0yz\0\0"s);
  // Sizes are in each form's bytes: 9 UTF-16 units, 12 UTF-8 bytes (with the NUL).
  DWORD wide_size = 0, narrow_size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, nullptr, nullptr, &wide_size), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, nullptr, &narrow_size), ERROR_SUCCESS);
  EXPECT_EQ(wide_size, 2u * 9);
  EXPECT_EQ(narrow_size, 12u);
}

TEST(RegistryValues, BufferProtocol) {
  Key key(create(HKEY_CLASSES_ROOT, "Buffers"));
  set_string(key, "ProgID", "Telmundra.Reservation.1");  // 24 bytes with the NUL
  // size_after is 24 in every row: the size needed is reported on success and on ERROR_MORE_DATA
  // alike, so a caller can allocate and retry. A buffer that is too short must keep its first
  // byte, so no cut string may be put there.
  struct Case {
    const char* what;
    bool give_buffer;
    DWORD offered;
    LONG expected;
    DWORD size_after;
    bool written;
  } cases[] = {
      {"no buffer asks the size", false, 0, ERROR_SUCCESS, 24, false},
      {"no buffer with a size given", false, 5, ERROR_SUCCESS, 24, false},
      {"exact size", true, 24, ERROR_SUCCESS, 24, true},
      {"larger", true, 64, ERROR_SUCCESS, 24, true},
      {"one short", true, 23, ERROR_MORE_DATA, 24, false},
      {"zero", true, 0, ERROR_MORE_DATA, 24, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    // The size argument is both input and output, so each case works on a copy.
    DWORD size = c.offered;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "ProgID", nullptr, &type, c.give_buffer ? reinterpret_cast<BYTE*>(buffer) : nullptr,
                               &size),
              c.expected);
    EXPECT_EQ(size, c.size_after);
    EXPECT_EQ(type, REG_SZ);
    if (c.written)
      EXPECT_STREQ(buffer, "Telmundra.Reservation.1");
    else
      EXPECT_EQ(buffer[0], '#');
  }
  // The wide form counts its own bytes, and short is short by its own measure.
  char16_t wide[24];
  // 47 bytes, one short of the 48 that 24 units need. The failed call sets size to 48, and the
  // next call relies on that instead of setting it again.
  DWORD size = 2 * 24 - 1;
  EXPECT_EQ(RegQueryValueExW(key, u"ProgID", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 48u);
  EXPECT_EQ(RegQueryValueExW(key, u"ProgID", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(wide), u"Telmundra.Reservation.1");
  // Only the type is asked for.
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExA(key, "ProgID", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // A buffer without its size is a caller's mistake.
  BYTE buffer[4];
  EXPECT_EQ(RegQueryValueExA(key, "ProgID", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
}

// A null name and an empty name address the same value: a write through one is read through the
// other, and the listing shows it once, as an empty string. A new key has no such value until it
// is set. After the delete by null, the delete by "" finds nothing.
TEST(RegistryValues, DefaultValueHasTheEmptyName) {
  Key key(create(HKEY_CLASSES_ROOT, "Telmundra.ReservationSystem"));
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  set_string(key, nullptr, "ReservationSystem Class");
  EXPECT_EQ(read_string(key, ""), "ReservationSystem Class");
  set_string(key, "", "Changed");
  EXPECT_EQ(read_string(key, nullptr), "Changed");
  EXPECT_EQ(innkeep::test::value_names(key), std::vector<std::string>{""});
  EXPECT_EQ(RegDeleteValueA(key, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, ""), ERROR_FILE_NOT_FOUND);
}

// The first write fixes the spelling of the name; the second, in capitals, replaces the data under
// it. The listing therefore shows one value, still spelled ThreadingModel, and deleting it through
// the wide form in yet another spelling removes it for the narrow form too.
TEST(RegistryValues, ValueNamesFoldAndKeepTheirCase) {
  Key key(create(HKEY_CLASSES_ROOT, "CLSID\\{Z}\\InprocServer32"));
  set_string(key, "ThreadingModel", "Apartment");
  set_string(key, "THREADINGMODEL", "Both");
  EXPECT_EQ(read_string(key, "threadingmodel"), "Both");
  EXPECT_EQ(innkeep::test::value_names(key), std::vector<std::string>{"ThreadingModel"});
  EXPECT_EQ(RegDeleteValueW(key, u"threadingMODEL"), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "ThreadingModel", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(key, "ThreadingModel"), ERROR_FILE_NOT_FOUND);
}

TEST(RegistryValues, ChangingTheTypeReplacesTheData) {
  Key key(create(HKEY_CLASSES_ROOT, "Retyped"));
  set_string(key, "v", "text");
  DWORD number = 7;
  ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), 4), ERROR_SUCCESS);
  DWORD type = 0;
  // The 7 is stored little-endian as 07 00 00 00. The length 4 is given because the constructor
  // would otherwise stop at the first NUL.
  EXPECT_EQ(read_bytes(key, "v", &type), std::string("\x07\0\0\0", 4));
  EXPECT_EQ(type, REG_DWORD);
}

TEST(RegistryValues, BadWritesAreRefusedAndKeepTheOldValue) {
  Key key(create(HKEY_CLASSES_ROOT, "Refusals"));
  set_string(key, "v", "kept");
  const BYTE three[] = {1, 2, 3};
  // Two units make 4 bytes, so the size of 3 passed below ends in the middle of the second one.
  const std::u16string odd = u"ab";
  // 0xDC00 is the second half of a surrogate pair with no first half before it, so this text has
  // no UTF-8 form. Its three units are the 6 bytes passed below.
  const char16_t lone[] = {u'a', 0xDC00, 0};
  // The calls run in order while the table is being built, so the refused writes have all happened
  // before the checks that follow.
  struct Case {
    const char* what;
    LONG result;
    LONG expected;
  } cases[] = {
      {"dword of three bytes", RegSetValueExA(key, "v", 0, REG_DWORD, three, 3), ERROR_INVALID_PARAMETER},
      {"unknown type", RegSetValueExA(key, "v", 0, 11, three, 3), ERROR_INVALID_PARAMETER},
      {"data missing", RegSetValueExA(key, "v", 0, REG_BINARY, nullptr, 3), ERROR_INVALID_PARAMETER},
      {"reserved not zero", RegSetValueExA(key, "v", 1, REG_BINARY, three, 3), ERROR_INVALID_PARAMETER},
      {"odd wide size", RegSetValueExW(key, u"v", 0, REG_SZ, bytes_of(odd), 3), ERROR_INVALID_PARAMETER},
      {"lone surrogate", RegSetValueExW(key, u"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(lone), 6),
       ERROR_NO_UNICODE_TRANSLATION},
      {"malformed name", RegSetValueExA(key, "v\xFF", 0, REG_BINARY, three, 3), ERROR_NO_UNICODE_TRANSLATION},
      {"name too long", RegSetValueExA(key, std::string(16384, 'n').c_str(), 0, REG_BINARY, three, 3),
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, c.expected);
  }
  EXPECT_EQ(read_string(key, "v"), "kept");
  // Neither the malformed nor the overlong name may have left a value behind.
  EXPECT_EQ(innkeep::test::value_names(key), std::vector<std::string>{"v"});
  // The longest name allowed is fine.
  std::string longest(16383, 'n');
  EXPECT_EQ(RegSetValueExA(key, longest.c_str(), 0, REG_BINARY, three, 3), ERROR_SUCCESS);
  // Binary data gets no terminator, so exactly the three bytes come back.
  EXPECT_EQ(read_bytes(key, longest.c_str()), "\x01\x02\x03");
}

}  // namespace
