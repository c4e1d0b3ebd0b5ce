// The second greeter class served by a program of its own: what GreeterServer's registration
// writes and removes, and its greeters called from this process, the failing one of
// TestGreeterServer's bringing its error object back into the COM error a client makes of it.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/com_error.h>
#include <innkeep/error_info.h>
#include <innkeep/guid.h>
#include <innkeep/registry.h>
#include <innkeep/registry_key.h>
#include <innkeep/typelib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <Greeter.h>

#include "child_process.h"
#include "temp_root.h"

namespace {

using innkeep::registry_text;
using innkeep::test::bin_folder;

constexpr char kClassKey[] = "CLSID\\{60314EBA-E4BD-48C1-82D5-49A289CF2C85}";
constexpr char kAppIdKey[] = "AppID\\{2022847F-889B-449D-8C89-BC9DFE8288B8}";
constexpr char kInterfaceKey[] = "Interface\\{6D322F43-E5E7-421B-A0CE-A50F697538ED}";
constexpr char16_t kReplyOpening[] = u"Thank you for telling me: ";
constexpr HRESULT kExchangeFailure = static_cast<HRESULT>(0x80040301);

// The length comes from the BSTR itself, not from a search for a terminator, so characters after
// an embedded null are compared too.
std::u16string text_of(BSTR text) { return std::u16string(text, SysStringLen(text)); }

// The input is closed before the wait, so a program that reads it meets its end instead of waiting
// for more.
int run_to_end(const std::string& program, const std::vector<std::string>& arguments) {
  innkeep::test::ChildProcess child(program, arguments);
  child.close_input();
  return child.wait(std::chrono::seconds(60));
}

// An offer shows as an entry named after the class id under the test root. Only its existence is
// looked at, so this asks nothing of the server process.
bool offered() {
  return std::filesystem::exists(std::filesystem::path(innkeep::test::temp_root()) / "run" / "classes" /
                                 innkeep::guid_to_string(CLSID_LocalGreeter));
}

class GreeterServer : public ::testing::Test {
 protected:
  // COM comes first, then the platform's classes, then the program's own registration. That last
  // step runs in another process, yet its entries are what activation in this process looks up.
  // S_OK, rather than S_FALSE, also shows that no earlier test left COM initialized on this
  // thread.
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(innkeep::register_builtin_classes(), S_OK);
    ASSERT_EQ(run_to_end("GreeterServer", {"-RegServer"}), 0);
  }
  void TearDown() override { CoUninitialize(); }

  // The caller owns the reference returned. A failed activation is recorded without stopping the
  // test and leaves the pointer null, so each test asserts it before use. CLSCTX_LOCAL_SERVER
  // alone rules out a greeter loaded into this process.
  static IGreeter* create() {
    IGreeter* greeter = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_LocalGreeter, nullptr, CLSCTX_LOCAL_SERVER, IID_IGreeter,
                               reinterpret_cast<void**>(&greeter)),
              S_OK);
    return greeter;
  }
};

TEST_F(GreeterServer, RegistersTheSecondClassAsALocalServerOfItsAppId) {
  const std::string program = bin_folder() + "/GreeterServer";
  EXPECT_EQ(registry_text(HKEY_CLASSES_ROOT, kClassKey), "LocalGreeter Class");
  EXPECT_EQ(registry_text(HKEY_CLASSES_ROOT, std::string(kClassKey) + "\\LocalServer32"), program);
  EXPECT_EQ(registry_text(HKEY_CLASSES_ROOT, kClassKey, "AppID"), "{2022847F-889B-449D-8C89-BC9DFE8288B8}");
  EXPECT_EQ(registry_text(HKEY_CLASSES_ROOT, std::string(kClassKey) + "\\TypeLib"),
            "{112E5B35-988D-4477-AE6D-ABB623B97345}");
  EXPECT_EQ(registry_text(HKEY_CLASSES_ROOT, kAppIdKey), "GreeterServer");
  EXPECT_EQ(registry_text(HKEY_CLASSES_ROOT, "AppID\\GreeterServer.EXE", "AppID"),
            "{2022847F-889B-449D-8C89-BC9DFE8288B8}");
  // This is the class id of the automation marshaler, which carries an interface by its type
  // library description; hence the TypeLib entry matters as well.
  EXPECT_EQ(registry_text(HKEY_CLASSES_ROOT, std::string(kInterfaceKey) + "\\ProxyStubClsid32"),
            "{00020424-0000-0000-C000-000000000046}");

  // Unregistering comes last because it removes what the checks above read. A key that is gone
  // reads as nothing, which differs from a key with an empty text.
  ASSERT_EQ(run_to_end("GreeterServer", {"-UnregServer"}), 0);
  for (const char* gone : {kClassKey, kAppIdKey, "AppID\\GreeterServer.EXE", kInterfaceKey})
    EXPECT_EQ(registry_text(HKEY_CLASSES_ROOT, gone), std::nullopt) << gone;
}

TEST_F(GreeterServer, ServesItsGreetersFromAProcessOfItsOwn) {
  IGreeter* greeter = create();
  ASSERT_NE(greeter, nullptr);
  EXPECT_TRUE(offered()) << "the program that made the greeter offers its class";

  // PutText only borrows its argument: the string still belongs to the test, which checks it after
  // the call and then frees it.
  BSTR introduction = SysAllocString(u"Hello, my name is Edda Hallowick.");
  ASSERT_EQ(greeter->PutText(introduction), S_OK);
  EXPECT_EQ(text_of(introduction), u"Hello, my name is Edda Hallowick.") << "the caller's string stays as it was";
  SysFreeString(introduction);
  BSTR text = nullptr;
  ASSERT_EQ(greeter->GetText(&text), S_OK);
  EXPECT_EQ(text_of(text), u"Hello, my name is Edda Hallowick.");

  // SysReAllocString replaces the text GetText returned, so one variable carries the string in and
  // the reply out. ExchangeText takes over the string passed in, and the test frees only the
  // reply.
  ASSERT_TRUE(SysReAllocString(&text, u"You have a wonderful way with words."));
  ASSERT_EQ(greeter->ExchangeText(&text), S_OK);
  EXPECT_EQ(text_of(text), std::u16string(kReplyOpening) + u"You have a wonderful way with words.");
  SysFreeString(text);
  // The variable still holds the freed reply's address; clearing it keeps a failed GetText from
  // leaving that address behind.
  text = nullptr;
  ASSERT_EQ(greeter->GetText(&text), S_OK);
  // The greeter remembers the sentence it was told, without the opening it puts before its reply.
  EXPECT_EQ(text_of(text), u"You have a wonderful way with words.");
  SysFreeString(text);
  greeter->Release();
}

TEST_F(GreeterServer, AFailedExchangeBringsTheGreetersErrorObjectBack) {
  const std::string key = kClassKey;
  innkeep::RegistryKey server;
  // Only the server's command is replaced. The interface and type library entries from SetUp stay,
  // and the calls between the processes still depend on them. The quotes keep a path with spaces
  // in one piece.
  ASSERT_EQ(innkeep::RegistryKey::create(HKEY_CLASSES_ROOT, key + "\\LocalServer32", KEY_ALL_ACCESS, server),
            ERROR_SUCCESS);
  ASSERT_EQ(server.set_text("", "\"" + bin_folder() + "/TestGreeterServer\""), ERROR_SUCCESS);
  innkeep::RegistryKey shape;
  ASSERT_EQ(innkeep::RegistryKey::create(HKEY_CLASSES_ROOT, key, KEY_ALL_ACCESS, shape), ERROR_SUCCESS);
  // The value sits on the class key itself, beside LocalServer32 and not under it. It is written
  // before create() starts the server, and the cast keeps all 32 bits of the negative HRESULT.
  const DWORD failure = static_cast<DWORD>(kExchangeFailure);
  ASSERT_EQ(RegSetValueExA(shape.get(), "ExchangeTextFails", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&failure),
                           sizeof failure),
            ERROR_SUCCESS);

  IGreeter* greeter = create();
  ASSERT_NE(greeter, nullptr);
  BSTR text = SysAllocString(u"Are you there?");
  const HRESULT hr = greeter->ExchangeText(&text);
  // The call failed, so no reply replaced the string and it is still the caller's to free.
  SysFreeString(text);
  ASSERT_EQ(hr, kExchangeFailure);
  // As a client takes it: asking the greeter's ISupportErrorInfo, across the processes too.
  const innkeep::ComError error(hr, greeter, IID_IGreeter);
  // The number is the code's distance from 0x80040200: 0x80040301 less that is 0x101, or 257. The
  // message comes from the code alone, while the greeter's own words are found only in the error
  // object.
  EXPECT_EQ(error.message(), "IDispatch error #257");
  ASSERT_NE(error.error_info(), nullptr);
  BSTR description = nullptr;
  EXPECT_EQ(error.error_info()->GetDescription(&description), S_OK);
  EXPECT_EQ(text_of(description), u"The greeter has no reply");
  SysFreeString(description);
  greeter->Release();
}

}  // namespace
