// RegistryKey and registry_text: the one reader of text values that the platform and the frame
// use, whatever the value's length or type.
#include <innkeep/registry_key.h>

#include <gtest/gtest.h>

#include <string>

#include "registry_test_support.h"

namespace innkeep::test {
namespace {

// Stores exactly the bytes given and adds no NUL, so a test can write text that is unterminated,
// empty or cut by a NUL inside.
void set_bytes(HKEY key, const char* name, DWORD type, const std::string& bytes) {
  ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
}

TEST(RegistryKeyText, ReadsTextValuesOfAnyLengthAndNothingElse) {
  Key key(create(HKEY_CLASSES_ROOT, "KeyKit"));
  const std::string long_text(10000, 'x');  // past the first buffer the reader tries
  set_string(key, nullptr, "default");
  set_string(key, "Long", long_text);
  set_string(key, "Expand", "%ROOT%\\x", REG_EXPAND_SZ);
  // The length is given because the constructor would stop at the first NUL: 6 letters, a NUL, 5
  // letters and the final NUL make 13. The reader has to stop at the first one and return
  // "before".
  set_bytes(key, "Cut", REG_SZ, std::string("before\0after", 13));
  set_bytes(key, "Unterminated", REG_SZ, "abc");
  set_bytes(key, "Empty", REG_SZ, "");
  set_bytes(key, "Number", REG_DWORD, std::string("\x01\x00\x00\x00", 4));
  set_bytes(key, "Multi", REG_MULTI_SZ, std::string("a\0b\0", 5));

  struct Case {
    const char* name;
    // No value means that the name is missing or its type is not text. An empty text is a result
    // of its own, as the "Empty" row shows.
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {nullptr, "default"},    {"", "default"},           {"Long", long_text}, {"Expand", "%ROOT%\\x"},
      {"Cut", "before"},       {"Unterminated", "abc"},   {"Empty", ""},       {"Number", std::nullopt},
      {"Multi", std::nullopt}, {"Missing", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(key.text(c.name), c.text);
    // The same answer is required from an open key and from the function that takes a root and a
    // path.
    EXPECT_EQ(registry_text(HKEY_CLASSES_ROOT, "KeyKit", c.name), c.text);
  }
  EXPECT_EQ(registry_text(HKEY_CLASSES_ROOT, "NoSuchKey"), std::nullopt);
}

TEST(RegistryKeyText, SetTextWritesAStringWithItsNul) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::create(HKEY_CLASSES_ROOT, "KeyKit\\Written", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  ASSERT_EQ(key.set_text("Name", "value"), ERROR_SUCCESS);
  DWORD type = 0;
  // Six bytes are the five letters and the NUL, which the stored value must include.
  EXPECT_EQ(read_bytes(key, "Name", &type), std::string("value", 6));
  EXPECT_EQ(type, REG_SZ);
}

TEST(RegistryKeyText, AKeyClosesOnceWhateverHappensToIt) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::create(HKEY_CLASSES_ROOT, "KeyKit\\Moved", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  // The raw handle is kept to show that the move passes it on unchanged and, later, that it was
  // closed.
  HKEY handle = key.get();
  RegistryKey moved(std::move(key));
  EXPECT_FALSE(key);
  EXPECT_EQ(moved.get(), handle);
  // Opening again into the same key closes the handle it held.
  ASSERT_EQ(RegistryKey::open(HKEY_CLASSES_ROOT, "KeyKit", KEY_READ, moved), ERROR_SUCCESS);
  // This is checked before the old handle is tried, so the error below speaks of that handle alone
  // and not of a failed open.
  EXPECT_NE(moved.get(), nullptr);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(handle, nullptr, nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  // A failed open leaves nothing open.
  EXPECT_EQ(RegistryKey::open(HKEY_CLASSES_ROOT, "NoSuchKey", KEY_READ, moved), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(moved);
}

}  // namespace
}  // namespace innkeep::test
