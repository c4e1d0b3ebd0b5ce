// The registrar component: replacements, and scripts from strings, files and module resources.
#include <gtest/gtest.h>
#include <innkeep/debug_output.h>
#include <innkeep/registrar.h>
#include <innkeep/win32_error.h>

#include <fstream>
#include <functional>
#include <string>

#include "registry_dump.h"
#include "temp_root.h"

namespace innkeep {
namespace {

// Drives the registrar through IRegistrar and compares a text dump of the classes root with the
// expected keys. SetUp empties the root, creates the registrar and gives it the two replacements
// the sample script needs. The same script then arrives as a string, a file or a module resource:
// registering it must produce sample_keys, and unregistering it must leave the root empty. The
// failure tests check the error code and, where a script was to be run, that nothing was written.
constexpr const char16_t* sample_script = u"HKCR { Registrar.Sample = s '%MODULE%' { Owner = s '%OWNER%' } }";
// What the script gives with SetUp's replacements: the doubled quote in the module path has become
// a single one.
constexpr const char* sample_keys =
    "HKCR\\Registrar.Sample\n"
    "HKCR\\Registrar.Sample = \"/opt/It's.so\"\n"
    "HKCR\\Registrar.Sample\\Owner\n"
    "HKCR\\Registrar.Sample\\Owner = \"tests\"\n";

// Widens char by char without decoding UTF-8, so it is right for ASCII text only.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class RegistrarComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clear_classes_root();
    ASSERT_EQ(create_registrar(IID_IRegistrar, reinterpret_cast<void**>(&registrar)), S_OK);
    // The replacement lands inside a quoted value of the script, where a single quote would end
    // the text; the caller therefore doubles it.
    ASSERT_EQ(registrar->AddReplacement(u"MODULE", u"/opt/It''s.so"), S_OK);
    // Given in lower case although the script says %OWNER%, so the sample also relies on names
    // matching without regard to case.
    ASSERT_EQ(registrar->AddReplacement(u"owner", u"tests"), S_OK);
  }
  void TearDown() override {
    if (registrar) {
      // A count of zero proves that the test gave back each reference it took.
      EXPECT_EQ(registrar->Release(), 0u);
    }
  }

  IRegistrar* registrar = nullptr;
};

TEST_F(RegistrarComponent, AnswersForItsOwnInterfacesOnly) {
  struct Case {
    const GUID* iid;
    HRESULT expected;
  } cases[] = {{&IID_IUnknown, S_OK}, {&IID_IRegistrar, S_OK}, {&IID_NULL, E_NOINTERFACE}};
  for (const Case& c : cases) {
    void* face = reinterpret_cast<void*>(1);
    EXPECT_EQ(registrar->QueryInterface(*c.iid, &face), c.expected);
    if (SUCCEEDED(c.expected)) {
      EXPECT_EQ(face, static_cast<void*>(registrar));
      // A successful QueryInterface added a reference; keeping it would fail the zero check in
      // TearDown.
      registrar->Release();
    } else {
      EXPECT_EQ(face, nullptr);
    }
  }
  void* made = reinterpret_cast<void*>(1);
  EXPECT_EQ(create_registrar(IID_NULL, &made), E_NOINTERFACE);
  EXPECT_EQ(made, nullptr);
}

TEST_F(RegistrarComponent, StringScriptsUseTheReplacementsGivenBefore) {
  ASSERT_EQ(registrar->StringRegister(sample_script), S_OK);
  EXPECT_EQ(test::dump_classes_root(), sample_keys);
  ASSERT_EQ(registrar->StringUnregister(sample_script), S_OK);
  EXPECT_EQ(test::dump_classes_root(), "");
}

TEST_F(RegistrarComponent, ClearedReplacementsMakeTheScriptUnreadableAndNothingIsWritten) {
  ASSERT_EQ(registrar->ClearReplacements(), S_OK);
  DebugOutputCapture debugger;
  EXPECT_EQ(registrar->StringRegister(sample_script), DISP_E_EXCEPTION);
  EXPECT_EQ(test::dump_classes_root(), "");
  // Column 30 is the opening % of %MODULE%: the quote before it is the 29th character, counting
  // from 1.
  EXPECT_EQ(debugger.text(), "registrar: script line 1, column 30: unknown replacement %MODULE%\n");
}

TEST_F(RegistrarComponent, RefusesMissingArguments) {
  EXPECT_EQ(registrar->AddReplacement(nullptr, u"x"), E_INVALIDARG);
  EXPECT_EQ(registrar->AddReplacement(u"", u"x"), E_INVALIDARG);
  EXPECT_EQ(registrar->AddReplacement(u"X", nullptr), E_INVALIDARG);
  EXPECT_EQ(registrar->StringRegister(nullptr), E_INVALIDARG);
  EXPECT_EQ(registrar->FileRegister(nullptr), E_INVALIDARG);
  EXPECT_EQ(registrar->ResourceRegister(nullptr, 101, u"REGISTRY"), E_INVALIDARG);
  EXPECT_EQ(registrar->ResourceRegisterSz(wide(SAMPLE_MODULE).c_str(), nullptr, u"REGISTRY"), E_INVALIDARG);
}

TEST_F(RegistrarComponent, FileScriptsInUtf8OrUtf16) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"utf8", "HKCR { Registrar.Sample = s '%MODULE%' { Owner = s '%OWNER%' } }"},
      {"utf8 with mark", "\xEF\xBB\xBFHKCR { Registrar.Sample = s '%MODULE%' { Owner = s '%OWNER%' } }"},
      {"utf16",
       [] {
         // The bytes FF FE mark little-endian UTF-16, so each ASCII character follows as its own
         // byte and then a zero: H becomes 48 00.
         std::string bytes = "\xFF\xFE";
         for (char c : std::string("HKCR { Registrar.Sample = s '%MODULE%' { Owner = s '%OWNER%' } }")) {
           bytes.push_back(c);
           bytes.push_back('\0');
         }
         return bytes;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = test::temp_root() + "/script.rgs";
    // The stream is a temporary, destroyed at the end of this statement, so the file is complete
    // and closed before the registrar opens it.
    std::ofstream(path, std::ios::binary) << c.bytes;
    ASSERT_EQ(registrar->FileRegister(wide(path).c_str()), S_OK);
    EXPECT_EQ(test::dump_classes_root(), sample_keys);
    ASSERT_EQ(registrar->FileUnregister(wide(path).c_str()), S_OK);
    EXPECT_EQ(test::dump_classes_root(), "");
  }
  std::string missing = test::temp_root() + "/no such script.rgs";
  EXPECT_EQ(registrar->FileRegister(wide(missing).c_str()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistrarComponent, ResourceScriptsByNumberAndByName) {
  std::u16string module = wide(SAMPLE_MODULE);
  struct Case {
    const char* name;
    // The flag picks the direction: true registers, false unregisters, both naming the resource in
    // the same way.
    std::function<HRESULT(IRegistrar*, bool)> run;
  } cases[] = {
      {"number",
       [&](IRegistrar* r, bool add) {
         return add ? r->ResourceRegister(module.c_str(), 101, u"REGISTRY")
                    : r->ResourceUnregister(module.c_str(), 101, u"REGISTRY");
       }},
      {"number as text",
       [&](IRegistrar* r, bool add) {
         // A leading # makes the text a number, so this must find the same resource as 101 does.
         return add ? r->ResourceRegisterSz(module.c_str(), u"#101", u"REGISTRY")
                    : r->ResourceUnregisterSz(module.c_str(), u"#101", u"REGISTRY");
       }},
      {"name",
       [&](IRegistrar* r, bool add) {
         return add ? r->ResourceRegisterSz(module.c_str(), u"SAMPLE", u"REGISTRY")
                    : r->ResourceUnregisterSz(module.c_str(), u"SAMPLE", u"REGISTRY");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.run(registrar, true), S_OK);
    EXPECT_EQ(test::dump_classes_root(), sample_keys);
    ASSERT_EQ(c.run(registrar, false), S_OK);
    EXPECT_EQ(test::dump_classes_root(), "");
  }
}

TEST_F(RegistrarComponent, MissingResourcesAndModulesFailAndWriteNothing) {
  std::u16string module = wide(SAMPLE_MODULE);
  std::u16string absent = wide(test::temp_root() + "/absent.so");
  // The two errors tell the cases apart: here the type exists but holds no 999, while below 101 is
  // asked for under a type the module lacks.
  EXPECT_EQ(registrar->ResourceRegister(module.c_str(), 999, u"REGISTRY"),
            HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(registrar->ResourceRegister(module.c_str(), 101, u"TYPELIB"),
            HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(registrar->ResourceRegister(absent.c_str(), 101, u"REGISTRY"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(test::dump_classes_root(), "");
}

}  // namespace
}  // namespace innkeep
