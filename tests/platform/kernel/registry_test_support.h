#pragma once
// Small helpers of the registry tests: an owned key handle and readers that return what a
// value holds.
#include <innkeep/registry_key.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace innkeep::test {

// Closes the handle at the end of the test, so a leak or double close shows up in the test
// that caused it.
using Key = RegistryKey;

inline HKEY create(HKEY parent, const char* path, REGSAM access = KEY_ALL_ACCESS) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(parent, path, 0, nullptr, 0, access, nullptr, &key, nullptr), ERROR_SUCCESS) << path;
  return key;
}

inline void set_string(HKEY key, const char* name, const std::string& text, DWORD type = REG_SZ) {
  ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
}

// The value's bytes as the A form returns them; fails the test when it cannot be read.
inline std::string read_bytes(HKEY key, const char* name, DWORD* type = nullptr) {
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, name, nullptr, type, nullptr, &size), ERROR_SUCCESS) << (name ? name : "(default)");
  std::string bytes(size, '\0');
  EXPECT_EQ(RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(bytes.data()), &size), ERROR_SUCCESS);
  bytes.resize(size);
  return bytes;
}

// A REG_SZ value's text without its NUL.
inline std::string read_string(HKEY key, const char* name) {
  std::string bytes = read_bytes(key, name);
  EXPECT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '\0');
  if (!bytes.empty()) bytes.pop_back();
  return bytes;
}

inline std::vector<std::string> subkey_names(HKEY key) {
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD size = sizeof name;
    LONG rc = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, ERROR_SUCCESS);
    if (rc != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  return names;
}

inline std::vector<std::string> value_names(HKEY key) {
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD size = sizeof name;
    LONG rc = RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, ERROR_SUCCESS);
    if (rc != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  return names;
}

}  // namespace innkeep::test
