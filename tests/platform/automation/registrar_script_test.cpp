// The registry-script interpreter: what register and unregister write and remove, and scripts
// that cannot be read, which must change nothing.
#include <gtest/gtest.h>
#include <innkeep/registrar.h>
#include <innkeep/registry.h>

#include <string>

#include "registry_dump.h"

namespace innkeep {
namespace {

using test::dump_classes_root;

// Runs registry scripts against a classes root that is emptied before each test, and compares
// dumps of it with what the script should have written, removed or left alone. register_script and
// unregister_script both go through run, which requires success; create_key plants keys and values
// that the script didn't write. Tests that expect a failure call run_registry_script or
// check_registry_script themselves and look at the code, message and position. The malformed
// scripts form a table, run by a fixture derived from this one.
class RegistrarScript : public ::testing::Test {
 protected:
  void SetUp() override { test::clear_classes_root(); }

  static void run(std::string_view script, registry_script_mode mode, const registry_replacements& replacements = {}) {
    registry_script_result result = run_registry_script(script, replacements, mode);
    ASSERT_EQ(result.code, S_OK) << result.message << " at " << result.line << ":" << result.column;
  }
  static void register_script(std::string_view script, const registry_replacements& replacements = {}) {
    run(script, registry_script_mode::register_keys, replacements);
  }
  static void unregister_script(std::string_view script) { run(script, registry_script_mode::unregister_keys); }

  // Missing parent keys are created along the way and an existing key is simply opened, so this
  // can also add to keys a script has written. Without a value name only the key is made.
  static void create_key(const char* path, const char* value_name = nullptr, const char* text = "x") {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value_name) {
      // The size includes the terminating null, as REG_SZ data should.
      ASSERT_EQ(RegSetValueExA(key, value_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                               static_cast<DWORD>(std::string(text).size() + 1)),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
  }
};

TEST_F(RegistrarScript, RegisterWritesKeysAndTypedValues) {
  register_script(R"(HKCR
{
	Sample.Thing = s 'It''s %NAME%'
	{
		CLSID = s '{00000000-0000-0000-0000-00000000ABCD}'
		'Quoted Key' { val Count = d '42' val Mask = d '0xFFFFFFFF' val Blob = b '00ff7A' val List = m 'one\0two' }
	}
	NoRemove Shared
	{
		Inner = s '%module%|100%%'
	}
}
HKEY_CLASSES_ROOT { Second }
)",
                  {{"NAME", "the ''thing''"}, {"MODULE", "/opt/x.so"}});  // quotes doubled by the caller
  // The dump is sorted, not in script order: Second comes before Shared, and Blob before Count.
  // '42' is stored as 0x2A, \0 separates the entries of List, and %% leaves one percent sign. Both
  // spellings of the root write to the same place.
  EXPECT_EQ(dump_classes_root(),
            "HKCR\\Sample.Thing\n"
            "HKCR\\Sample.Thing = \"It's the 'thing'\"\n"
            "HKCR\\Sample.Thing\\CLSID\n"
            "HKCR\\Sample.Thing\\CLSID = \"{00000000-0000-0000-0000-00000000ABCD}\"\n"
            "HKCR\\Sample.Thing\\Quoted Key\n"
            "HKCR\\Sample.Thing\\Quoted Key\\Blob (REG_BINARY) = hex:00ff7a\n"
            "HKCR\\Sample.Thing\\Quoted Key\\Count (REG_DWORD) = 0x0000002A\n"
            "HKCR\\Sample.Thing\\Quoted Key\\List (REG_MULTI_SZ) = [\"one\", \"two\"]\n"
            "HKCR\\Sample.Thing\\Quoted Key\\Mask (REG_DWORD) = 0xFFFFFFFF\n"
            "HKCR\\Second\n"
            "HKCR\\Shared\n"
            "HKCR\\Shared\\Inner\n"
            "HKCR\\Shared\\Inner = \"/opt/x.so|100%\"\n");
}

TEST_F(RegistrarScript, ForceRemoveRewritesTheWholeKeyAndAPlainKeyKeepsWhatItHeld) {
  struct Case {
    const char* disposition;
    bool stale_survives;
  } cases[] = {{"", true}, {"ForceRemove", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition);
    // SetUp empties the root once per test, not once per case, so the loop has to do it again.
    test::clear_classes_root();
    create_key("Thing\\Stale", "Old");
    register_script(std::string("HKCR { ") + c.disposition + " Thing = s 'new' { Fresh } }");
    std::string dump = dump_classes_root();
    EXPECT_NE(dump.find("HKCR\\Thing\\Fresh\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("HKCR\\Thing = \"new\"\n"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Stale") != std::string::npos, c.stale_survives) << dump;
  }
}

TEST_F(RegistrarScript, DeleteRemovesAKeyWhenRegisteringAndLeavesItWhenUnregistering) {
  create_key("Obsolete\\Child", "Value");
  // Delete still accepts a block after the key, but Ignored is not created from it.
  const char* script = "HKCR { Delete Obsolete { Ignored } Kept }";
  register_script(script);
  EXPECT_EQ(dump_classes_root(), "HKCR\\Kept\n");
  // Put back after registering had removed it, to show that unregistering takes away Kept but
  // doesn't act on the Delete entry.
  create_key("Obsolete");
  unregister_script(script);
  EXPECT_EQ(dump_classes_root(), "HKCR\\Obsolete\n");
}

TEST_F(RegistrarScript, UnregisterRemovesOnlyWhatTheScriptWrites) {
  const char* script = R"(
HKCR
{
	Owned.ProgID = s 'Owned' { CLSID = s '{1}' }
	Shared.Key = s 'Mine' { val Mine = s 'm' Sub = s 'sub' }
	NoRemove Parent = s 'parent default'
	{
		val Named = s 'n'
		ForceRemove Child = s 'c' { Deep { Deeper } }
	}
}
)";
  register_script(script);
  // Entries of other components inside the script's keys.
  create_key("Shared.Key\\Foreign");
  // This entry disappears although the script didn't write it: it lies under Child, which is
  // marked ForceRemove and so goes with its whole subtree.
  create_key("Parent\\Child\\Deep\\Foreign", "Other");
  create_key("Parent\\Sibling");
  create_key("Parent", "Others");

  unregister_script(script);
  // Owned.ProgID is gone completely. Shared.Key has lost its own values and Sub, but the key stays
  // because Foreign is still in it. NoRemove keeps Parent together with its default value, while
  // the script's Named is removed.
  EXPECT_EQ(dump_classes_root(),
            "HKCR\\Parent\n"
            "HKCR\\Parent = \"parent default\"\n"
            "HKCR\\Parent\\Others (REG_SZ) = \"x\"\n"
            "HKCR\\Parent\\Sibling\n"
            "HKCR\\Shared.Key\n"
            "HKCR\\Shared.Key\\Foreign\n");
}

TEST_F(RegistrarScript, UnregisterOfKeysThatAreAbsentSucceeds) {
  unregister_script("HKCR { NoRemove CLSID { ForceRemove {X} { InprocServer32 = s 'p' } } Gone { Away } }");
  // NoRemove keeps a key that exists but must not create one: CLSID was absent before and still
  // is.
  EXPECT_EQ(dump_classes_root(), "");
}

TEST_F(RegistrarScript, ARegistryRefusalStopsTheRunWithItsErrorAndTakesBackWhatWasWritten) {
  create_key("Existing", "Value");
  std::string before = dump_classes_root();
  // The registry has no HKEY_CURRENT_USER: the script reads well, the registry refuses the key.
  registry_script_result result =
      run_registry_script("HKCR { First { val Named = s 'x' } ForceRemove Existing } HKCU { Refused } HKCR { Never }",
                          {}, registry_script_mode::register_keys);
  EXPECT_EQ(result.code, HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  // Lines in a script count from 1, so 0 says that the failure has no place in the text.
  EXPECT_EQ(result.line, 0u);
  EXPECT_NE(result.message.find("registry refused"), std::string::npos);
  // By the time HKCU is refused, First has been written and ForceRemove has rewritten Existing. An
  // equal dump means that First was taken away again and Existing got its old value back.
  EXPECT_EQ(dump_classes_root(), before) << "a script is applied whole or not at all";
}

TEST(RegistrarScriptReplacements, NamesCompareWithoutCaseAndPercentPercentIsAPercent) {
  registry_replacements replacements{{"Module", "/m"}};
  EXPECT_EQ(check_registry_script("HKCR { K = s '%MODULE% %module% %%' }", replacements).code, S_OK);
  EXPECT_EQ(check_registry_script("HKCR { K = s '%OTHER%' }", replacements).code, DISP_E_EXCEPTION);
}

// line and column count from 1, says is a part of the expected message, and name becomes part of
// the test's name, so it may hold only letters and digits.
struct MalformedCase {
  const char* name;
  const char* script;
  size_t line, column;
  const char* says;
};

class RegistrarMalformedScript : public RegistrarScript, public ::testing::WithParamInterface<MalformedCase> {};

// Each script writes keys before the fault, so an interpreter that did not read the whole
// script first would leave them behind.
TEST_P(RegistrarMalformedScript, FailsWithThePlaceAndLeavesTheRegistryUntouched) {
  const MalformedCase& c = GetParam();
  create_key("Existing", "Value");
  std::string before = dump_classes_root();
  registry_replacements replacements{{"MODULE", "/m.so"}};

  // Checking only reads the script, so its result serves as the reference for the two real runs
  // below.
  registry_script_result checked = check_registry_script(c.script, replacements);
  EXPECT_EQ(checked.code, DISP_E_EXCEPTION);
  EXPECT_EQ(checked.line, c.line);
  EXPECT_EQ(checked.column, c.column);
  EXPECT_NE(checked.message.find(c.says), std::string::npos) << checked.message;

  // Unregistering must refuse the script as well, since acting on a half-read one could remove
  // keys.
  for (auto mode : {registry_script_mode::register_keys, registry_script_mode::unregister_keys}) {
    registry_script_result run = run_registry_script(c.script, replacements, mode);
    EXPECT_EQ(run.code, DISP_E_EXCEPTION);
    EXPECT_EQ(run.message, checked.message);
  }
  EXPECT_EQ(dump_classes_root(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegistrarMalformedScript,
    ::testing::Values(
        MalformedCase{"UnterminatedQuote", "HKCR\n{\n  Existing { New = s 'text }\n}\n", 3, 22, "not closed"},
        MalformedCase{"MissingClosingBrace", "HKCR\n{\n  New = s 'a'\n  Other\n", 5, 1, "not closed"},
        MalformedCase{"MissingOpeningBrace", "HKCR New = s 'a'", 1, 6, "expected {"},
        MalformedCase{"BadTypeLetter", "HKCR { New = s 'a' Bad = x 'b' }", 1, 26, "unknown value type 'x'"},
        MalformedCase{"UnknownReplacement", "HKCR { New = s '%MODULE%' Bad = s '%NOPE%' }", 1, 36,
                      "unknown replacement %NOPE%"},
        MalformedCase{"UnclosedPercent", "HKCR { New = s '%MODULE' }", 1, 17, "no closing %"},
        MalformedCase{"ValueWithoutQuotes", "HKCR { New = s 'a' Bad = s b }", 1, 28, "expected a quoted value"},
        MalformedCase{"NumberOutOfRange", "HKCR { New { val N = d '4294967296' } }", 1, 24, "32-bit number"},
        MalformedCase{"OddHexDigits", "HKCR { New { val B = b 'abc' } }", 1, 24, "hexadecimal"},
        MalformedCase{"UnknownRootKey", "HKCR { New }\nHKEY_NOWHERE { X }", 2, 1, "expected a root key"},
        MalformedCase{"TwoDispositions", "HKCR { New NoRemove ForceRemove X }", 1, 21, "only one of"},
        MalformedCase{"NamedValueUnderRoot", "HKCR { New val X = s 'a' }", 1, 12, "inside a key"},
        MalformedCase{"EmptyKeyName", "HKCR { New '' }", 1, 12, "empty"},
        MalformedCase{"BackslashInName", "HKCR { New 'a\\b' }", 1, 12, "backslash"},
        MalformedCase{"QuoteInsideWord", "HKCR { New = s'a' }", 1, 15, "quote inside a bare word"}),
    [](const ::testing::TestParamInfo<MalformedCase>& param) { return param.param.name; });

}  // namespace
}  // namespace innkeep
