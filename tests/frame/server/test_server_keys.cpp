/*
 * Reads the test program's registration back from the registry and compares it with fixed texts.
 * The same four key paths serve both checks, so a key expected after registration is also expected
 * gone after unregistration.
 */
#include "test_server_keys.h"

#include <innkeep/registry_key.h>

#include <gtest/gtest.h>

#include <optional>

namespace frame::test {
namespace {

// Missing data becomes a text that no expectation equals, so a failure prints it. A null name
// reads the key's default value.
std::string text(const std::string& path, const char* name = nullptr) {
  return innkeep::registry_text(HKEY_CLASSES_ROOT, path, name).value_or("<missing>");
}

}  // namespace

// These strings are built at start-up, so another file's static initializers must not rely on
// them.
const std::string kClassKey = "CLSID\\{6A1D2C31-5E4B-4F7A-9C21-3B7E4011A201}";
const std::string kAppIdKey = "AppID\\{6A1D2C33-5E4B-4F7A-9C21-3B7E4011A201}";
const std::string kProgramAppIdKey = "AppID\\TestServer.EXE";
const std::string kLibraryKey = "TypeLib\\{6A1D2C32-5E4B-4F7A-9C21-3B7E4011A201}";

bool key_exists(const std::string& path) {
  innkeep::RegistryKey key;
  return innkeep::RegistryKey::open(HKEY_CLASSES_ROOT, path, KEY_READ, key) == ERROR_SUCCESS;
}

void expect_registered(const std::filesystem::path& program) {
  EXPECT_EQ(text(kClassKey), "TestTally Class");
  EXPECT_EQ(text(kClassKey + "\\LocalServer32"), program.string()) << "%MODULE% is the program's full path";
  EXPECT_EQ(text(kClassKey, "AppID"), "{6A1D2C33-5E4B-4F7A-9C21-3B7E4011A201}");
  EXPECT_EQ(text("TestServer.TestTally\\CurVer"), "TestServer.TestTally.1");
  EXPECT_EQ(text(kAppIdKey), "TestServer");
  EXPECT_EQ(text(kProgramAppIdKey, "AppID"), "{6A1D2C33-5E4B-4F7A-9C21-3B7E4011A201}");
  EXPECT_EQ(text(kLibraryKey + "\\1.0\\0\\win32"), program.string());
  // parent_path() drops the last separator, so it is added back: "/r/a/TestServer" gives "/r/a/".
  EXPECT_EQ(text(kLibraryKey + "\\1.0\\HELPDIR"), program.parent_path().string() + "/");
}

void expect_unregistered() {
  for (const std::string& key : {kClassKey, kAppIdKey, kProgramAppIdKey, kLibraryKey,
                                 std::string("TestServer.TestTally"), std::string("TestServer.TestTally.1")})
    EXPECT_FALSE(key_exists(key)) << key;
}

}  // namespace frame::test
