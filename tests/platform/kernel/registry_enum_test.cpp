/*
 * Checks the listing of subkeys and values by index: their order, the end of the list, the sizes
 * passed in and out, the access rights and the write time. The tests build small keys with the
 * support helpers and then call the narrow and wide functions directly. Sizes are in-out
 * parameters throughout, so they are set again before a call unless the test means to use what the
 * last call left there.
 */
#include <innkeep/registry.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "registry_test_support.h"

namespace {

using innkeep::test::create;
using innkeep::test::Key;
using innkeep::test::set_string;
using innkeep::test::subkey_names;
using innkeep::test::value_names;

TEST(RegistryEnum, SubkeysAndValuesComeInCaseInsensitiveOrderThenNoMoreItems) {
  Key key(create(HKEY_CLASSES_ROOT, "CLSID"));
  // Made out of order, so the list below shows sorting and not creation order. "{" comes after the
  // letters in either case, which puts the braced names last, and "apple" precedes "APPLE2" as its
  // shorter prefix.
  for (const char* name : {"{B8EDD5E0}", "apple", "Banana", "{15FE644E}", "APPLE2", "cherry"}) Key(create(key, name));
  // The empty name is the key's default value, and it sorts before the others.
  for (const char* name : {"zeta", "Alpha", "", "beta"}) set_string(key, name, name);
  EXPECT_EQ(subkey_names(key),
            (std::vector<std::string>{"apple", "APPLE2", "Banana", "cherry", "{15FE644E}", "{B8EDD5E0}"}));
  EXPECT_EQ(value_names(key), (std::vector<std::string>{"", "Alpha", "beta", "zeta"}));
  char name[16];
  DWORD size = sizeof name;
  // Six subkeys have the indexes 0 to 5, so 6 is the first one past the end. The four values below
  // end at 4 in the same way.
  EXPECT_EQ(RegEnumKeyExA(key, 6, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  size = sizeof name;
  EXPECT_EQ(RegEnumValueA(key, 4, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  Key empty(create(HKEY_CLASSES_ROOT, "Empty"));
  size = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(empty, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST(RegistryEnum, ShortNameBufferAsksForTheSizeWithItsNul) {
  Key key(create(HKEY_CLASSES_ROOT, "Names"));
  Key(create(key, "InprocServer32"));  // 14 characters
  // The size going in counts room for the NUL. On success it comes back without the NUL, on
  // failure with it: 15 offered gives 14, while 14 offered gives 15, ready for the next try.
  struct Case {
    DWORD offered;
    LONG expected;
    DWORD after;
  } cases[] = {{15, ERROR_SUCCESS, 14}, {14, ERROR_MORE_DATA, 15}, {0, ERROR_MORE_DATA, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    char name[32];
    // The filler shows that a call that fails for lack of room leaves the buffer alone.
    std::memset(name, '#', sizeof name);
    DWORD size = c.offered;
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), c.expected);
    EXPECT_EQ(size, c.after);
    if (c.expected == ERROR_SUCCESS)
      EXPECT_STREQ(name, "InprocServer32");
    else
      EXPECT_EQ(name[0], '#');
  }
  // Exactly 14 units and the NUL, the smallest wide buffer that can succeed.
  char16_t wide[15];
  DWORD units = 15;
  EXPECT_EQ(RegEnumKeyExW(key, 0, wide, &units, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(units, 14u);
  EXPECT_EQ(std::u16string(wide), u"InprocServer32");
}

TEST(RegistryEnum, NonAsciiNamesAreCountedInEachFormsUnits) {
  Key key(create(HKEY_CLASSES_ROOT, "Counted"));
  Key(create(key, "Ωmega😀"));  // 10 UTF-8 bytes (Ω 2, mega 4, 😀 4), 7 UTF-16 units
  char narrow[11];
  // Ten bytes hold the name but not its NUL. The failed call leaves 11 in size, and the second
  // call uses that as it stands.
  DWORD size = 10;
  EXPECT_EQ(RegEnumKeyExA(key, 0, narrow, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(RegEnumKeyExA(key, 0, narrow, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::string(narrow), "Ωmega😀");
  char16_t wide[8];
  // Ω takes one unit, "mega" four and the emoji a surrogate pair, which makes 7. The NUL brings
  // the need to 8.
  DWORD units = 7;
  EXPECT_EQ(RegEnumKeyExW(key, 0, wide, &units, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(units, 8u);
  EXPECT_EQ(RegEnumKeyExW(key, 0, wide, &units, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(wide), u"Ωmega😀");
}

TEST(RegistryEnum, EnumValueReportsNameTypeAndDataWithTheSizeProtocol) {
  Key key(create(HKEY_CLASSES_ROOT, "AppID\\{9C9B484A-31A5-4517-8400-D4B32B19FA2E}"));
  set_string(key, nullptr, "Pindrawell");
  char name[8];
  DWORD name_size = sizeof name;
  DWORD type = 0;
  BYTE data[16];
  DWORD data_size = sizeof data;
  ASSERT_EQ(RegEnumValueA(key, 0, name, &name_size, nullptr, &type, data, &data_size), ERROR_SUCCESS);
  EXPECT_EQ(name_size, 0u);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(type, REG_SZ);
  // Ten letters and the NUL: a data size counts the terminator, while the name size above does
  // not.
  EXPECT_EQ(data_size, 11u);
  EXPECT_STREQ(reinterpret_cast<char*>(data), "Pindrawell");

  // Data too short: the name is still delivered, the data size is the one needed.
  name_size = sizeof name;
  data_size = 10;
  std::memset(data, '#', sizeof data);
  EXPECT_EQ(RegEnumValueA(key, 0, name, &name_size, nullptr, &type, data, &data_size), ERROR_MORE_DATA);
  EXPECT_EQ(data_size, 11u);
  EXPECT_EQ(data[0], '#');
  // No data buffer asks for the size; the wide form counts UTF-16 bytes.
  char16_t wide_name[8];
  name_size = 8;
  data_size = 0;
  // Asking with a null data pointer succeeds, unlike a buffer that is too short. The 11 characters
  // take 22 bytes in UTF-16.
  EXPECT_EQ(RegEnumValueW(key, 0, wide_name, &name_size, nullptr, nullptr, nullptr, &data_size), ERROR_SUCCESS);
  EXPECT_EQ(data_size, 22u);

  // The default value sorts first, so this one has index 1. Its 17 characters need 18 with the NUL
  // and do not fit in the 8 of name, yet the data size is still reported: "x" and its NUL.
  set_string(key, "AppIDWithLongName", "x");
  name_size = sizeof name;
  data_size = sizeof data;
  EXPECT_EQ(RegEnumValueA(key, 1, name, &name_size, nullptr, nullptr, data, &data_size), ERROR_MORE_DATA);
  EXPECT_EQ(name_size, 18u);
  EXPECT_EQ(data_size, 2u);
}

TEST(RegistryEnum, MisusedParametersAreRefused) {
  Key key(create(HKEY_CLASSES_ROOT, "Params"));
  Key(create(key, "Sub"));
  set_string(key, "v", "x");
  char name[8];
  DWORD size = sizeof name;
  DWORD reserved = 0;
  BYTE data[4];
  EXPECT_EQ(RegEnumKeyExA(key, 0, nullptr, &size, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &size, &reserved, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  // A data buffer without a size gives the call no way to know how much it may write.
  EXPECT_EQ(RegEnumValueA(key, 0, name, &size, nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
  Key no_enumerate;
  // This handle may query values but not list subkeys. Listing values needs only the query right,
  // so the second call below succeeds.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Params", 0, KEY_QUERY_VALUE, no_enumerate.out()), ERROR_SUCCESS);
  EXPECT_EQ(RegEnumKeyExA(no_enumerate, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  size = sizeof name;
  EXPECT_EQ(RegEnumValueA(no_enumerate, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

TEST(RegistryEnum, LastWriteTimeIsRecent) {
  // Now in 100 ns ticks since 1601, from the clock the registry stamps with: a coarser one (such
  // as time()) may still show the second before when the stamp already shows the next.
  auto ticks_now = [] {
    auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
    // The constant is the span from 1601 to 1970 in 100 ns ticks. The division drops the part of a
    // tick, so the earlier reading can only be rounded down.
    return 116444736000000000ull + static_cast<uint64_t>(std::chrono::nanoseconds(since_1970).count() / 100);
  };
  const uint64_t before = ticks_now();
  Key key(create(HKEY_CLASSES_ROOT, "Stamped"));
  // The child is made between the two clock readings, which therefore bound its stamp from both
  // sides.
  Key(create(key, "Child"));
  const uint64_t after = ticks_now();
  char name[8];
  DWORD size = sizeof name;
  FILETIME written{};
  ASSERT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, &written), ERROR_SUCCESS);
  // A FILETIME is one 64-bit count in two halves. The high half is widened before the shift so
  // that its bits are not lost.
  uint64_t ticks = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  EXPECT_GE(ticks, before) << "stamped when the key was made, not earlier";
  EXPECT_LE(ticks, after);
}

}  // namespace
