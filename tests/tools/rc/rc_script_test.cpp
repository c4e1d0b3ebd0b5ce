/*
 * Compiles small resource scripts held in memory, and the .rc files of one folder, then checks the
 * bytes of the resources or the error raised. An in-memory script goes in as a map of file names
 * to contents and comes back as a list of resource items, from which find picks one by type and
 * name. Strings are read by string_of, dialogs by the library's decoder, and version records both
 * by fixed offsets and by path lookup. Bad scripts must raise script_error with a place in the
 * text. The tests share no state and may run in any order.
 */
#include <innkeep/codepage.h>
#include <innkeep/dialog_template.h>
#include <innkeep/version.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "rc_support.h"

namespace {

using innkeep::resource_key;
using namespace innkeep::rc::test;

// String `id` as the compiled string table holds it (UTF-8 here for comparison), or "<absent>".
std::string string_of(const std::vector<innkeep::resource_item>& items, unsigned id) {
  // A string table block holds sixteen strings and blocks count from 1, so id 100 is in block 100
  // / 16 + 1 = 7, at slot 100 % 16 = 4. Type 6 is the standard number for string tables.
  auto* block = find(items, resource_key::of(6), resource_key::of(static_cast<WORD>(id / 16 + 1)));
  if (!block) return "<absent>";
  size_t at = 0;
  // The slots have no index, so those before the wanted one must be walked. Each is a 16-bit count
  // followed by that many UTF-16 units without a NUL, and an empty slot is a count of 0 alone.
  for (unsigned i = 0; i < 16; ++i) {
    WORD length;
    std::memcpy(&length, block->data.data() + at, 2);
    at += 2;
    if (i == id % 16) {
      // An empty string and a missing one are stored alike, so both come back as absent.
      if (length == 0) return "<absent>";
      std::u16string text(length, u'\0');
      std::memcpy(text.data(), block->data.data() + at, length * 2);
      return innkeep::to_utf8(text);
    }
    at += length * 2;
  }
  return "<absent>";
}

TEST(RcScript, StringTablesAreBlocksOfSixteenCountedStrings) {
  auto items = compile(
      {{"main.rc", "STRINGTABLE\nBEGIN\n  1 \"a\"\n  15, \"fifteen\"\n  16 \"hi\"\n  100 \"Telmundra\"\nEND\n"}});
  // Ids 1 and 15 share block 1, 16 opens block 2 and 100 falls in block 7; the blocks between have
  // no strings and are not written at all.
  ASSERT_EQ(items.size(), 3u) << "blocks 1, 2 and 7";
  auto* second = find(items, resource_key::of(6), resource_key::of(2));
  ASSERT_NE(second, nullptr);
  // Slot 0 of block 2 is string 16: the count 2 in little-endian order, then two UTF-16 letters.
  // Fifteen empty slots of two zero bytes follow, 36 bytes in all, since a block has all sixteen
  // slots even when one is used.
  std::vector<BYTE> expected = {2, 0, 'h', 0, 'i', 0};
  expected.resize(6 + 15 * 2, 0);
  EXPECT_EQ(second->data, expected);
  EXPECT_EQ(second->language, 0x0409) << "the default language is English (United States)";
  EXPECT_EQ(string_of(items, 1), "a");
  EXPECT_EQ(string_of(items, 15), "fifteen");
  EXPECT_EQ(string_of(items, 100), "Telmundra");
  EXPECT_EQ(string_of(items, 0), "<absent>");
}

// Each case gives string 1 a text that depends on one preprocessor feature. In the first, the
// header also holds a C declaration, which has to be skipped and not read as a resource.
TEST(RcScript, ThePreprocessorAppliesDefinesIncludesAndConditions) {
  struct {
    const char* what;
    files_t files;
    std::map<std::string, std::string> defines;
    std::string text;
  } cases[] = {
      {"header of defines",
       {{"main.rc", "#include \"ids.h\"\nSTRINGTABLE BEGIN IDS_A \"x\" END"},
        {"ids.h", "#define IDS_A 1\nint ignored_c_code(void);\n"}},
       {},
       "x"},
      {"define built from a define",
       {{"main.rc", "#define BASE 0\n#define ONE (BASE + 1)\nSTRINGTABLE BEGIN ONE \"y\" END"}},
       {},
       "y"},
      {"ifdef taken",
       {{"main.rc",
         "#ifdef DEBUG\nSTRINGTABLE BEGIN 1 \"debug\" END\n#else\nSTRINGTABLE BEGIN 1 \"release\" END\n#endif"}},
       {{"DEBUG", "1"}},
       "debug"},
      {"ifdef not taken",
       {{"main.rc",
         "#ifdef DEBUG\nSTRINGTABLE BEGIN 1 \"debug\" END\n#else\nSTRINGTABLE BEGIN 1 \"release\" END\n#endif"}},
       {},
       "release"},
      {"if with defined and comparison",
       {{"main.rc",
         "#define LEVEL 3\n#if defined(LEVEL) && LEVEL > 2\nSTRINGTABLE BEGIN 1 \"high\" END\n#elif 1\nSTRINGTABLE "
         "BEGIN 1 \"low\" END\n#endif"}},
       {},
       "high"},
      {"undef",
       {{"main.rc", "#define X 1\n#undef X\n#ifndef X\nSTRINGTABLE BEGIN 1 \"gone\" END\n#endif"}},
       {},
       "gone"},
      {"comments", {{"main.rc", "/* a\n block */ STRINGTABLE // trailing\nBEGIN 1 \"kept\" // here\nEND"}}, {}, "kept"},
      {"continued define", {{"main.rc", "#define ID \\\n  1\nSTRINGTABLE BEGIN ID \"on\" END"}}, {}, "on"},
      {"escapes", {{"main.rc", "STRINGTABLE BEGIN 1 \"a\\tb\\\\c\\\"d\"\"e\\x41\\101\" END"}}, {}, "a\tb\\c\"d\"eAA"},
      {"wide escape", {{"main.rc", "STRINGTABLE BEGIN 1 L\"\\x00fc\" END"}}, {}, "ü"},
      {"utf-8 source and joined strings", {{"main.rc", "STRINGTABLE BEGIN 1 \"Zü\" \"rich\" END"}}, {}, "Zürich"},
      {"include folder",
       {{"main.rc", "#include <more.rc>"}, {"inc/more.rc", "STRINGTABLE BEGIN 1 \"more\" END"}},
       {},
       "more"},
      {"system header names are built in",
       {{"main.rc", "#include <windows.h>\nSTRINGTABLE BEGIN IDOK \"ok\" END"}},
       {},
       "ok"},
  };
  for (auto& c : cases) {
    try {
      // Each case gets the folder inc, though just the one including more.rc needs it: that file
      // exists as inc/more.rc and not beside the script.
      auto items = compile(c.files, c.defines, {"inc"});
      EXPECT_EQ(string_of(items, 1), c.text) << c.what;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.what << ": " << e.what();
    }
  }
}

TEST(RcScript, UserEntriesEmbedFilesOrInlineData) {
  auto items = compile({{"main.rc",
                         "1 TYPELIB \"lib.tlb\"\n101 REGISTRY \"scripts/classes.rgs\"\nMyName REGISTRY \"found.rgs\"\n"
                         "7 300 DISCARDABLE BEGIN 1, 0x56789ABCL, \"ab\", L\"c\" END\n"},
                        {"lib.tlb", std::string("\0\1\2tlb", 6)},
                        {"scripts/classes.rgs", "HKCR {}"},
                        {"inc/found.rgs", "from the include folder"}},
                       {}, {"inc"});
  EXPECT_EQ(text_of(find(items, resource_key::of(u"TYPELIB"), resource_key::of(1))), std::string("\0\1\2tlb", 6));
  EXPECT_EQ(text_of(find(items, resource_key::of(u"REGISTRY"), resource_key::of(101))), "HKCR {}");
  EXPECT_EQ(text_of(find(items, resource_key::of(u"REGISTRY"), resource_key::of(u"MYNAME"))),
            "from the include folder");
  // A plain number takes two bytes and one with the suffix L four, both little-endian; a plain
  // string takes one byte a character and an L string two, with no NUL added: 2 + 4 + 2 + 2 = 10
  // bytes. The literal is split because \x56 would otherwise swallow a, b and c as hexadecimal
  // digits, and its length is given because it holds NULs.
  EXPECT_EQ(text_of(find(items, resource_key::of(300), resource_key::of(7))), std::string("\1\0\xBC\x9A\x78\x56"
                                                                                          "abc\0",
                                                                                          10));
}

TEST(RcScript, AVersionRecordHasTheStandardLayout) {
  auto items = compile(
      {{"main.rc",
        "1 VERSIONINFO\n FILEVERSION 1,2,3,4\n PRODUCTVERSION 5,6\n FILEOS VOS_NT_WINDOWS32\n FILETYPE VFT_APP\n"
        "BEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK \"040904B0\"\n  BEGIN\n"
        "   VALUE \"CompanyName\", \"\"\n   VALUE \"FileVersion\", \"1, 2, 3, 4\\0\"\n  END\n END\n"
        " BLOCK \"VarFileInfo\"\n BEGIN\n  VALUE \"Translation\", 0x409, 1200\n END\nEND\n"}});
  auto* record = find(items, resource_key::of(16), resource_key::of(1));
  ASSERT_NE(record, nullptr);
  const auto& b = record->data;
  auto u16 = [&](size_t at) {
    WORD v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
  };
  auto u32 = [&](size_t at) {
    DWORD v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  EXPECT_EQ(u16(0), b.size()) << "the root's wLength covers the record";
  EXPECT_EQ(u16(2), sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(u16(4), 0) << "the root holds binary data";
  // The header is three 16-bit fields, so the key starts at byte 6. Its 15 characters and the NUL
  // take 32 bytes.
  EXPECT_EQ(std::memcmp(b.data() + 6, u"VS_VERSION_INFO", 32), 0);
  // Key ends at 38; the fixed record starts on the next 32-bit boundary.
  EXPECT_EQ(u32(40), VS_FFI_SIGNATURE);
  // Each 32-bit half of a version holds two parts, the earlier in the high word: 1,2,3,4 becomes
  // 0x00010002 and 0x00030004.
  EXPECT_EQ(u32(48), 0x00010002u);
  EXPECT_EQ(u32(52), 0x00030004u);
  EXPECT_EQ(u32(56), 0x00050006u);
  // PRODUCTVERSION names only two parts, and the other two count as 0.
  EXPECT_EQ(u32(60), 0u);
  EXPECT_EQ(u32(72), VOS_NT_WINDOWS32);
  EXPECT_EQ(u32(76), VFT_APP);
  // The fixed record is 52 bytes long and starts at 40, so the first child starts at 92, already
  // on a 32-bit boundary. Its type field is 4 bytes in and its key 6.
  EXPECT_EQ(u16(92 + 4), 1) << "StringFileInfo follows the fixed record as a text node";
  EXPECT_EQ(std::memcmp(b.data() + 92 + 6, u"StringFileInfo", 30), 0);

  auto version = innkeep::find_version_value(b, "\\StringFileInfo\\040904B0\\FileVersion");
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->is_text);
  // The text has ten characters, and one NUL makes eleven; a second NUL added after the script's
  // own would make twelve.
  EXPECT_EQ(version->value_length, 11) << "characters with one NUL: the script's \\0 is that NUL";
  EXPECT_EQ(version->offset % 4, 0u);
  auto company = innkeep::find_version_value(b, "\\StringFileInfo\\040904B0\\CompanyName");
  ASSERT_TRUE(company);
  // An empty text still has its NUL, so its length is 1 and not 0.
  EXPECT_EQ(company->value_length, 1);
  auto translation = innkeep::find_version_value(b, "\\VarFileInfo\\Translation");
  ASSERT_TRUE(translation);
  EXPECT_FALSE(translation->is_text);
  // The numbers are stored as 16-bit little-endian words: 0x409 is 09 04, and 1200 is 0x04B0,
  // stored as B0 04. The block name 040904B0 spells out the same language and code page.
  EXPECT_EQ(std::vector<BYTE>(b.begin() + translation->offset, b.begin() + translation->offset + translation->size),
            (std::vector<BYTE>{0x09, 0x04, 0xB0, 0x04}));
}

TEST(RcScript, DialogsStartFromTheNotationsDefaultStyles) {
  auto items = compile({{"main.rc",
                         "5 DIALOG 1, 2, 30, 40\nBEGIN\n  CONTROL \"x\", 9, \"edit\", ES_AUTOHSCROLL, 1, 1, 5, 5\n"
                         "  AUTOCHECKBOX \"c\", 10, 1, 1, 5, 5, NOT WS_TABSTOP | WS_DISABLED\nEND\n"}});
  auto* dialog = find(items, resource_key::of(5), resource_key::of(5));
  ASSERT_NE(dialog, nullptr);
  auto d = innkeep::decode_dialog_template(dialog->data.data(), dialog->data.size());
  EXPECT_EQ(d.style, 0x80880000u) << "WS_POPUP | WS_BORDER | WS_SYSMENU, no caption, no font";
  EXPECT_FALSE(d.has_font);
  ASSERT_EQ(d.items.size(), 2u);
  EXPECT_EQ(d.items[0].class_name(), u"Edit") << "a predefined class by name becomes its ordinal";
  EXPECT_TRUE(d.items[0].window_class.is_ordinal);
  // WS_CHILD 0x40000000, WS_VISIBLE 0x10000000 and ES_AUTOHSCROLL 0x80. This CONTROL statement
  // gets no tab stop, because the script does not ask for one.
  EXPECT_EQ(d.items[0].style, 0x50000080u);
  // WS_CHILD, WS_VISIBLE, WS_DISABLED 0x08000000 and the button type 3 of an automatic check box
  // remain; without the NOT, WS_TABSTOP 0x00010000 would be set as well.
  EXPECT_EQ(d.items[1].style, 0x58000003u) << "NOT clears the default tab stop; WS_DISABLED is added";
}

TEST(RcScript, MenusClassesAndOrdinalTextsAreNamesOrNumbers) {
  auto items = compile({{"main.rc",
                         "6 DIALOGEX 0, 0, 10, 10\nMENU 5\nCLASS \"DeskClass\"\nBEGIN\n"
                         "  CONTROL 7, 1, \"Static\", SS_ICON, 0, 0, 1, 1\nEND\n"
                         "7 DIALOG 0, 0, 10, 10\nMENU MainMenu\nBEGIN\nEND\n"}});
  auto* first = find(items, resource_key::of(5), resource_key::of(6));
  auto* second = find(items, resource_key::of(5), resource_key::of(7));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  auto d = innkeep::decode_dialog_template(first->data.data(), first->data.size());
  EXPECT_TRUE(d.menu.is_ordinal);
  EXPECT_EQ(d.menu.ordinal, 5);
  EXPECT_EQ(d.window_class.text, u"DeskClass");
  ASSERT_EQ(d.items.size(), 1u);
  EXPECT_TRUE(d.items[0].text.is_ordinal);
  // The text of a static control with SS_ICON can be the number of an icon resource, so 7 must
  // stay an ordinal and not become a text.
  EXPECT_EQ(d.items[0].text.ordinal, 7);
  EXPECT_EQ(d.items[0].style, 0x50000003u);
  auto e = innkeep::decode_dialog_template(second->data.data(), second->data.size());
  EXPECT_EQ(e.menu.text, u"MainMenu");
  EXPECT_TRUE(e.items.empty());
}

// Lines and columns count from 1: in the first case two spaces, the id and one space come before
// the quote, hence 3:5. An error in an included file names that file. In the last case A is 8
// tokens and each later name 8 times the one before, so G would be 8^7 = 2,097,152 tokens; the
// error points at the use of G, not at its definition.
TEST(RcScript, ErrorsGiveFileLineAndColumn) {
  struct {
    files_t files;
    std::string error;
  } cases[] = {
      {{{"main.rc", "STRINGTABLE\nBEGIN\n  1 \"open\nEND"}},
       "/src/main.rc:3:5: error: string is not closed on its line"},
      {{{"main.rc", "STRINGTABLE\nBEGIN\n  IDS_NOWHERE \"x\"\nEND"}},
       "/src/main.rc:3:3: error: unknown name 'IDS_NOWHERE'"},
      {{{"main.rc", "STRINGTABLE\nBEGIN\n  1 \"x\"\n"}},
       "/src/main.rc:4:1: error: expected END, found the end of the script"},
      {{{"main.rc", "STRINGTABLE BEGIN 1 \"a\"\n 1 \"b\" END"}}, "/src/main.rc:2:2: error: string 1 is defined twice"},
      {{{"main.rc", "1 TYPELIB \"a.tlb\"\n1 TYPELIB \"a.tlb\""}, {"a.tlb", "x"}},
       "/src/main.rc:2:1: error: resource \"TYPELIB\" #1 is defined twice"},
      {{{"main.rc", "\n  1 TYPELIB \"missing.tlb\""}}, "/src/main.rc:2:13: error: cannot find file 'missing.tlb'"},
      {{{"main.rc", "1 ICON \"a.ico\""}}, "/src/main.rc:1:3: error: ICON resources are not supported"},
      {{{"main.rc", "#if 1\nSTRINGTABLE BEGIN 1 \"a\" END\n"}}, "/src/main.rc:1:1: error: #if is not closed by #endif"},
      {{{"main.rc", "#include \"nothere.h\""}}, "/src/main.rc:1:10: error: cannot find include file 'nothere.h'"},
      {{{"main.rc", "// loops\n#include \"main.rc\""}}, "/src/main.rc:2:2: error: #include nested too deeply"},
      {{{"main.rc", "#include \"ids.h\""}, {"ids.h", "\n#frobnicate\n"}},
       "/src/ids.h:2:2: error: unknown directive #frobnicate"},
      {{{"main.rc", "STRINGTABLE BEGIN 0x1G \"a\" END"}}, "/src/main.rc:1:19: error: bad number '0x1G'"},
      {{{"main.rc", "1 DIALOG 0, 0, 10\nBEGIN END"}}, "/src/main.rc:2:1: error: expected ',', found 'BEGIN'"},
      {{{"main.rc", "1 DIALOG 0, 0, 10, 10\nBEGIN\n  BUTTON \"x\", 1, 0, 0, 1, 1\nEND"}},
       "/src/main.rc:3:3: error: expected a control statement"},
      {{{"main.rc", "1 DIALOG 0, 0, 40000, 10 BEGIN END"}},
       "/src/main.rc:1:16: error: coordinate 40000 is out of range"},
      {{{"main.rc", "1 VERSIONINFO BEGIN VALUE \"a\", 1, \"b\" END"}},
       "/src/main.rc:1:35: error: a VALUE holds either text or numbers"},
      {{{"main.rc", "STRINGTABLE BEGIN 1 / 0 \"a\" END"}}, "/src/main.rc:1:21: error: division by zero"},
      {{{"main.rc", "/* never closed\nSTRINGTABLE"}}, "/src/main.rc:1:1: error: comment is not closed"},
      {{{"main.rc", "#define F(x) x\n"}}, "/src/main.rc:1:10: error: macros with parameters are not supported"},
      {{{"main.rc",
         "#define A 1 1 1 1 1 1 1 1\n#define B A A A A A A A A\n#define C B B B B B B B B\n"
         "#define D C C C C C C C C\n#define E D D D D D D D D\n#define F E E E E E E E E\n"
         "#define G F F F F F F F F\nSTRINGTABLE BEGIN G \"x\" END"}},
       "/src/main.rc:8:19: error: the script expands to too many tokens"},
  };
  for (auto& c : cases) {
    try {
      compile(c.files);
      ADD_FAILURE() << "compiled: " << c.error;
    } catch (const innkeep::rc::script_error& e) {
      // Just the beginning is compared, so a message may go on after the expected text, but place
      // and wording must match up to there.
      EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error);
    }
  }
}

// Work that grows exponentially while little or nothing comes out of it is refused as soon as it
// passes the bound, rather than running for hours.
TEST(RcScript, WorkThatGrowsExponentiallyIsRefused) {
  // A expands to nothing and each later name uses the one before eight times, so H leads to 8^7 =
  // 2,097,152 uses of A and yields no token. A bound on the tokens produced would not be reached;
  // the expansions themselves have to count.
  files_t names_expanding_to_nothing{{"main.rc",
                                      "#define A\n#define B A A A A A A A A\n#define C B B B B B B B B\n"
                                      "#define D C C C C C C C C\n#define E D D D D D D D D\n"
                                      "#define F E E E E E E E E\n#define G F F F F F F F F\n"
                                      "#define H G G G G G G G G\nSTRINGTABLE BEGIN H 1 \"x\" END"}};
  // Each file includes the next twice, and the last holds only a directive.
  files_t includes_of_includes{{"f30.rc", "#define LAST 1\n"}};
  // main.rc includes f1.rc twice, f1.rc includes f2.rc twice and so on to f30.rc, which would be
  // read 2^30 times. The chain is 31 files deep and must stay within the nesting limit, or the
  // compile would stop with that error instead.
  for (int i = 0; i < 30; ++i) {
    std::string next = "#include \"f" + std::to_string(i + 1) + ".rc\"\n";
    includes_of_includes[i == 0 ? "main.rc" : "f" + std::to_string(i) + ".rc"] = next + next;
  }
  struct {
    const char* what;
    const files_t& files;
    std::string place;
  } cases[] = {
      {"names expanding to nothing", names_expanding_to_nothing, "/src/main.rc:9:19"},
      {"includes of includes", includes_of_includes, "/src/f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      compile(c.files);
      ADD_FAILURE() << "compiled";
    } catch (const innkeep::rc::script_error& e) {
      EXPECT_EQ(e.reason, "the script expands to too many tokens");
      // Which of the included files is being read when the bound is passed is left open, so that
      // case gives only the start of the path.
      EXPECT_EQ(e.position.describe().substr(0, c.place.size()), c.place);
    }
  }
}

}  // namespace

namespace {

// The system's own resource scripts compile, each with its name as string 100 and the version
// record every component carries. Embedded files (type libraries, registry scripts) are stood in
// for, so the test needs no build of the contracts.
TEST(RcScript, TheSystemsScriptsCompile) {
  namespace fs = std::filesystem;
  int scripts = 0;
  for (const auto& entry : fs::directory_iterator(CONTRACTS_DIR)) {
    if (entry.path().extension() != ".rc") continue;
    ++scripts;
    std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    innkeep::rc::file_source source;
    source.read = [&](const std::string& path) -> std::optional<std::string> {
      if (path == entry.path().string()) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
      }
      return "stand-in for " + fs::path(path).filename().string();
    };
    std::vector<innkeep::resource_item> items;
    try {
      items = innkeep::rc::compile_script(entry.path().string(), source);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(string_of(items, 100), name);
    EXPECT_NE(find(items, resource_key::of(u"TYPELIB"), resource_key::of(1)), nullptr);
    auto* record = find(items, resource_key::of(16), resource_key::of(1));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->language, 0x0409);
    auto version = innkeep::find_version_value(record->data, "\\StringFileInfo\\040904B0\\FileVersion");
    ASSERT_TRUE(version);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record->data.data() + version->offset),
                             version->value_length - 1),
              u"1, 0, 0, 1");
    EXPECT_TRUE(innkeep::find_version_value(record->data, "\\StringFileInfo\\040904B0\\OLESelfRegister"));
    auto translation = innkeep::find_version_value(record->data, "\\VarFileInfo\\Translation");
    ASSERT_TRUE(translation);
    EXPECT_EQ(std::vector<BYTE>(record->data.begin() + translation->offset,
                                record->data.begin() + translation->offset + 4),
              (std::vector<BYTE>{0x09, 0x04, 0xB0, 0x04}));
  }
  // A script added to or removed from the folder changes this number. It also keeps the test from
  // passing when the folder holds no scripts and the loop checks nothing.
  EXPECT_EQ(scripts, 7);
}

}  // namespace
