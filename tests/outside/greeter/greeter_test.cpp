// The outside greeter served in-process by Greeter.so: what its registration writes and
// removes, and what it does with the sentences it is told.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/module.h>

#include <gtest/gtest.h>

#include <string>

#include <Greeter.h>

#include "class_registry_value.h"

namespace {

constexpr char kGreeterClassKey[] = "CLSID\\{47CC4B92-4BAB-4230-AC65-A1CFA98F9246}";
constexpr char16_t kReplyOpening[] = u"Thank you for telling me: ";

using innkeep::test::class_registry_value;

std::u16string text_of(BSTR text) { return std::u16string(text, SysStringLen(text)); }

// Loads the greeter library directly and registers it through its own exported functions. The
// handle is kept for the whole test so that the unregistering and unloading functions can be
// called on the same module.
class Greeter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    module_ = LoadLibraryA(GREETER_PATH);
    ASSERT_NE(module_, nullptr);
    ASSERT_EQ(entry("DllRegisterServer")(), S_OK);
  }
  // A test must have released its greeters by now, since their code lives in the library being let
  // go.
  void TearDown() override {
    FreeLibrary(module_);
    CoUninitialize();
  }
  // The cast fits only exports that take no arguments and return an HRESULT, as the three DLL
  // functions named in these tests do. The module must be loaded first.
  HRESULT (*entry(const char* name))() { return reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, name)); }

  IGreeter* create() {
    IGreeter* greeter = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_InprocGreeter, nullptr, CLSCTX_INPROC_SERVER, IID_IGreeter,
                               reinterpret_cast<void**>(&greeter)),
              S_OK);
    return greeter;
  }

  HMODULE module_ = nullptr;
};

TEST_F(Greeter, RegistersAnApartmentClassAndAnInterfaceTheAutomationMarshalerCarries) {
  // The registered path is the one the library was loaded by in SetUp.
  EXPECT_EQ(class_registry_value(std::string(kGreeterClassKey) + "\\InprocServer32"), std::string(GREETER_PATH));
  EXPECT_EQ(class_registry_value(std::string(kGreeterClassKey) + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(class_registry_value(std::string(kGreeterClassKey) + "\\TypeLib"),
            "{112E5B35-988D-4477-AE6D-ABB623B97345}");
  EXPECT_EQ(class_registry_value("Interface\\{6D322F43-E5E7-421B-A0CE-A50F697538ED}\\ProxyStubClsid32"),
            "{00020424-0000-0000-C000-000000000046}");
  ASSERT_EQ(entry("DllUnregisterServer")(), S_OK);
  EXPECT_EQ(class_registry_value(kGreeterClassKey), "<missing>");
  EXPECT_EQ(class_registry_value("Interface\\{6D322F43-E5E7-421B-A0CE-A50F697538ED}"), "<missing>");
  IUnknown* object = nullptr;
  // CLSCTX_ALL lets any kind of server answer, so this error means that no registration of the
  // class is left, not just no in-process one.
  EXPECT_EQ(CoCreateInstance(CLSID_InprocGreeter, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(Greeter, KeepsTheLastSentenceAndRepliesToAnExchangedOne) {
  IGreeter* greeter = create();
  ASSERT_NE(greeter, nullptr);
  BSTR text = nullptr;
  ASSERT_EQ(greeter->GetText(&text), S_OK);
  // A null BSTR would also count as empty text in COM; this asks for the stricter result, an
  // allocated string of length 0.
  ASSERT_NE(text, nullptr) << "before it is told anything it hands back the empty text";
  EXPECT_EQ(text_of(text), u"");
  SysFreeString(text);

  BSTR introduction = SysAllocString(u"Hello, my name is Edda Hallowick.");
  ASSERT_EQ(greeter->PutText(introduction), S_OK);
  SysFreeString(introduction);  // the greeter kept a copy
  ASSERT_EQ(greeter->GetText(&text), S_OK);
  EXPECT_EQ(text_of(text), u"Hello, my name is Edda Hallowick.");

  ASSERT_TRUE(SysReAllocString(&text, u"You have a wonderful way with words."));
  // Kept only to compare addresses: after the exchange it points to freed memory and must not be
  // read. The two are sure to differ only when the reply is allocated before the old string is
  // freed.
  BSTR passed = text;
  ASSERT_EQ(greeter->ExchangeText(&text), S_OK);
  EXPECT_NE(text, passed) << "the reply is a new string; the one passed in was freed";
  EXPECT_EQ(text_of(text), std::u16string(kReplyOpening) + u"You have a wonderful way with words.");
  SysFreeString(text);
  text = nullptr;
  ASSERT_EQ(greeter->GetText(&text), S_OK);
  EXPECT_EQ(text_of(text), u"You have a wonderful way with words.") << "the exchanged sentence is the last one";
  SysFreeString(text);
  // The exact count can be checked because the class and this thread are both apartment-threaded,
  // so the pointer is the object's own and not a proxy's.
  EXPECT_EQ(greeter->Release(), 0u);
}

TEST_F(Greeter, TakesTheNullStringAsTheEmptyTextAndRefusesNullArguments) {
  IGreeter* greeter = create();
  ASSERT_NE(greeter, nullptr);
  BSTR text = nullptr;
  // Here the argument is valid and the string it points to is null, which counts as empty: the
  // reply is the opening with nothing after it. The null arguments further down are a different
  // case, with no place to put a result.
  ASSERT_EQ(greeter->ExchangeText(&text), S_OK);
  EXPECT_EQ(text_of(text), kReplyOpening);
  SysFreeString(text);
  ASSERT_EQ(greeter->PutText(nullptr), S_OK);
  text = nullptr;
  ASSERT_EQ(greeter->GetText(&text), S_OK);
  EXPECT_EQ(text_of(text), u"");
  SysFreeString(text);
  EXPECT_EQ(greeter->GetText(nullptr), E_POINTER);
  EXPECT_EQ(greeter->ExchangeText(nullptr), E_POINTER);
  greeter->Release();
  // This has to follow the Release: S_OK means that no object or lock holds the library, and a
  // living greeter would make it S_FALSE.
  EXPECT_EQ(entry("DllCanUnloadNow")(), S_OK) << "the last object gave its module lock back";
}

}  // namespace
