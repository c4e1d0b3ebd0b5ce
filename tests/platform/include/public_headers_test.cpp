// The public headers together (all_public_headers.cpp, generated, includes every one of them in
// one translation unit); here, the declarations two of them share.
#include <innkeep/registry.h>
#include <innkeep/sync.h>

#include <gtest/gtest.h>

namespace {

TEST(PublicHeaders, OneSecurityAttributesServesEveryCreatingCall) {
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  HANDLE event = CreateEventA(&security, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(CloseHandle(event));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Secured", 0, nullptr, 0, KEY_ALL_ACCESS, &security, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

}  // namespace
