// The reg program itself: what it prints, what it writes, and how it refuses.
#include <innkeep/registry.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "registry_process.h"
#include "registry_test_support.h"
#include "temp_root.h"

namespace {

using namespace std::string_literals;
using innkeep::test::create;
using innkeep::test::Key;
using innkeep::test::read_bytes;
using innkeep::test::set_string;

// Runs the reg program as a process of its own. The test's registry calls and that process work on
// the same registry, so what one writes the other sees.
innkeep::test::Ran reg(const std::vector<std::string>& args) {
  return innkeep::test::run_program(innkeep::test::sibling_program("reg"), args, innkeep::test::temp_root());
}

std::string exported(const std::string& key) {
  innkeep::test::Ran ran = reg({"export", key});
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  return ran.out;
}

// Stores the bytes as given, with no NUL added, so a text must bring its own; the callers'
// literals end in s so that a \0 in them counts. The function returns void because ASSERT_EQ
// leaves it by a plain return.
void set_raw(HKEY key, const char* name, DWORD type, const std::string& data) {
  ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
}

// Each key is followed by its default value, its named values in sorted order and then its
// subkeys, whatever the order of the calls below. The key odd comes before the one in braces
// because a brace sorts after the letters.
TEST(RegTool, ExportPrintsTheSubtreeLineByLine) {
  Key cls(create(HKEY_CLASSES_ROOT, "CLSID\\{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49}"));
  set_string(cls, nullptr, "Reservation Class");
  Key server(create(cls, "InprocServer32"));
  set_string(server, nullptr, "/opt/innkeep/Quorvath.so");
  set_string(server, "ThreadingModel", "Apartment");
  // The key outlives the Key object, which is gone at the end of this statement. It holds no
  // values, so the export shows its path alone.
  Key(create(cls, "Programmable"));
  Key odd(create(HKEY_CLASSES_ROOT, "CLSID\\odd"));
  set_raw(odd, "Quote", REG_SZ, "say \"hi\"\\\n\t\x01 Grüße \xFF\0"s);
  set_raw(odd, "Flags", REG_DWORD, "\x2A\0\0\0"s);
  set_raw(odd, "Blob", REG_BINARY, "\x00\xAB"s);
  set_raw(odd, "List", REG_MULTI_SZ, "one\0two\0\0"s);
  set_raw(odd, nullptr, REG_EXPAND_SZ, "%ROOT%\\run\0"s);
  // The argument says clsid, but the lines show CLSID as the key was created, and the long root
  // name is shortened to HKCR.
  EXPECT_EQ(
      exported("HKEY_CLASSES_ROOT\\clsid"),
      "HKCR\\CLSID\n"
      "HKCR\\CLSID\\odd\n"
      "HKCR\\CLSID\\odd = (REG_EXPAND_SZ) \"%ROOT%\\\\run\"\n"
      "HKCR\\CLSID\\odd\\Blob (REG_BINARY) = hex:00ab\n"
      "HKCR\\CLSID\\odd\\Flags (REG_DWORD) = 0x0000002A\n"
      "HKCR\\CLSID\\odd\\List (REG_MULTI_SZ) = [\"one\", \"two\"]\n"
      "HKCR\\CLSID\\odd\\Quote (REG_SZ) = \"say \\\"hi\\\"\\\\\\n\\t\\x01 Grüße \\xFF\"\n"
      "HKCR\\CLSID\\{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49}\n"
      "HKCR\\CLSID\\{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49} = \"Reservation Class\"\n"
      "HKCR\\CLSID\\{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49}\\InprocServer32\n"
      "HKCR\\CLSID\\{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49}\\InprocServer32 = \"/opt/innkeep/Quorvath.so\"\n"
      "HKCR\\CLSID\\{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49}\\InprocServer32\\ThreadingModel (REG_SZ) = \"Apartment\"\n"
      "HKCR\\CLSID\\{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49}\\Programmable\n");
  // The same tree through HKLM\SOFTWARE\Classes, named from there.
  std::string through_machine = exported("HKLM\\software\\classes\\CLSID\\odd");
  // HKCR shows the same tree as HKLM\SOFTWARE\Classes, but the lines start from the root that was
  // asked for. The first line is enough to show it.
  EXPECT_EQ(through_machine.substr(0, through_machine.find('\n')), "HKLM\\SOFTWARE\\Classes\\CLSID\\odd");
}

// Writes the same keys in opposite orders under two parents and expects the same export from both.
TEST(RegTool, ExportIsStableWhateverTheOrderOfWriting) {
  const char* names[] = {"b", "A", "{1}", "c", "B2", "a1"};
  for (const char* order : {"Forward", "Backward"}) {
    bool forward = order[0] == 'F';
    for (int i = 0; i < 6; ++i) {
      const char* name = names[forward ? i : 5 - i];
      Key key(create(HKEY_CLASSES_ROOT, (std::string(order) + "\\" + name + "\\Sub").c_str()));
      set_string(key, name, "v");
      set_string(key, nullptr, "default");
    }
  }
  std::string forward = exported("HKCR\\Forward");
  std::string backward = exported("HKCR\\Backward");
  // The first line is the parent itself, so the position after the first line end is where its
  // first subkey must be.
  EXPECT_EQ(forward.find("HKCR\\Forward\\A\n"), forward.find('\n') + 1);  // "A" sorts first, among "a1"
  EXPECT_LT(forward.find("HKCR\\Forward\\a1\n"), forward.find("HKCR\\Forward\\b\n"));
  EXPECT_LT(forward.find("HKCR\\Forward\\c\n"), forward.find("HKCR\\Forward\\{1}\n"));
  auto replace_all = [](std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contained the searched
    // word would not be replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  };
  // With the parent's name made equal, the two exports must match to the byte.
  EXPECT_EQ(replace_all(backward, "Backward", "Forward"), forward);
  EXPECT_EQ(exported("HKCR\\Forward"), forward);
}

// The cases add to one key and are not undone, so the deletes after the loop work on the values
// gathered there. Each value is checked three ways: its stored bytes, reg query and reg export.
TEST(RegTool, AddWritesWhatExportShows) {
  struct Case {
    std::vector<std::string> args;  // after "add KEY"
    const char* name;
    DWORD type;
    std::string bytes;
    std::string line;
  } cases[] = {
      {{"/ve", "/d", "Reservation Class"},
       nullptr,
       REG_SZ,
       "Reservation Class\0"s,
       "HKCR\\RoundTrip = \"Reservation Class\""},
      {{"/v", "ThreadingModel", "/d", "Both"},
       "ThreadingModel",
       REG_SZ,
       "Both\0"s,
       "HKCR\\RoundTrip\\ThreadingModel (REG_SZ) = \"Both\""},
      {{"/v", "Tricky", "/d", "a \"q\" \\ \n\t\x01 Ω"},
       "Tricky",
       REG_SZ,
       "a \"q\" \\ \n\t\x01 Ω\0"s,
       "HKCR\\RoundTrip\\Tricky (REG_SZ) = \"a \\\"q\\\" \\\\ \\n\\t\\x01 Ω\""},
      {{"/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%ROOT%\\x"},
       "Path",
       REG_EXPAND_SZ,
       "%ROOT%\\x\0"s,
       "HKCR\\RoundTrip\\Path (REG_EXPAND_SZ) = \"%ROOT%\\\\x\""},
      {{"/v", "Count", "/t", "reg_dword", "/d", "0x2A"},
       "Count",
       REG_DWORD,
       "\x2A\0\0\0"s,
       "HKCR\\RoundTrip\\Count (REG_DWORD) = 0x0000002A"},
      {{"/v", "Zero", "/t", "REG_DWORD"},
       "Zero",
       REG_DWORD,
       "\0\0\0\0"s,
       "HKCR\\RoundTrip\\Zero (REG_DWORD) = 0x00000000"},
      {{"/v", "Blob", "/t", "REG_BINARY", "/d", "00fF10"},
       "Blob",
       REG_BINARY,
       "\x00\xFF\x10"s,
       "HKCR\\RoundTrip\\Blob (REG_BINARY) = hex:00ff10"},
      {{"/v", "List", "/t", "REG_MULTI_SZ", "/d", "x\\0y z"},
       "List",
       REG_MULTI_SZ,
       "x\0y z\0\0"s,
       "HKCR\\RoundTrip\\List (REG_MULTI_SZ) = [\"x\", \"y z\"]"},
      {{"/v", "Listed", "/t", "REG_MULTI_SZ", "/s", ",", "/d", "x,y"},
       "Listed",
       REG_MULTI_SZ,
       "x\0y\0\0"s,
       "HKCR\\RoundTrip\\Listed (REG_MULTI_SZ) = [\"x\", \"y\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> args = {"add", "HKCR\\RoundTrip"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    innkeep::test::Ran ran = reg(args);
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    Key key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "RoundTrip", 0, KEY_READ, key.out()), ERROR_SUCCESS);
    DWORD type = 0;
    // Reads the value through the registry calls, so that a mistake reg makes alike in writing and
    // printing still shows up.
    EXPECT_EQ(read_bytes(key, c.name, &type), c.bytes);
    EXPECT_EQ(type, c.type);
    std::vector<std::string> query = {"query", "HKCR\\RoundTrip"};
    // The default value has no name to pass to /v, so query asks for it with /ve.
    if (c.name == nullptr)
      query.push_back("/ve");
    else
      query.insert(query.end(), {"/v", c.name});
    ran = reg(query);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.out, c.line + "\n");
    EXPECT_NE(exported("HKCR\\RoundTrip").find(c.line + "\n"), std::string::npos);
  }
  // A key alone, then deletes: a value, all values, the whole key.
  ASSERT_EQ(reg({"add", "HKCR\\RoundTrip\\Child\\Grandchild"}).exit_code, 0);
  // The value was added as Count, so names match in either case. /f is accepted here but not
  // needed: the deletes below go without it.
  EXPECT_EQ(reg({"delete", "HKCR\\RoundTrip", "/v", "COUNT", "/f"}).exit_code, 0);
  EXPECT_EQ(exported("HKCR\\RoundTrip").find("Count"), std::string::npos);
  // /va takes the values and leaves the key and its subkeys, as the export after it shows.
  EXPECT_EQ(reg({"delete", "HKCR\\RoundTrip", "/va"}).exit_code, 0);
  EXPECT_EQ(exported("HKCR\\RoundTrip"),
            "HKCR\\RoundTrip\nHKCR\\RoundTrip\\Child\nHKCR\\RoundTrip\\Child\\Grandchild\n");
  // Deleting the key takes Child and Grandchild with it, and a query for it is then refused with
  // exit code 1.
  EXPECT_EQ(reg({"delete", "HKCR\\RoundTrip"}).exit_code, 0);
  EXPECT_EQ(reg({"query", "HKCR\\RoundTrip"}).exit_code, 1);
}

TEST(RegTool, QueryShowsTheKeyItsValuesAndItsSubkeys) {
  // Creating the CurVer subkey also makes the key above it, which has no value of its own.
  Key key(create(HKEY_CLASSES_ROOT, "Kelvadine.ReservationTransfer\\CurVer"));
  set_string(key, nullptr, "Kelvadine.ReservationTransfer.1");
  Key parent(create(HKEY_CLASSES_ROOT, "Kelvadine.ReservationTransfer\\CLSID"));
  // Without /s the subkeys are only named: the default value of CurVer does not appear. CLSID
  // comes first though it was created second.
  innkeep::test::Ran ran = reg({"query", "hkcr\\kelvadine.reservationtransfer"});
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(ran.out,
            "HKCR\\Kelvadine.ReservationTransfer\n"
            "HKCR\\Kelvadine.ReservationTransfer\\CLSID\n"
            "HKCR\\Kelvadine.ReservationTransfer\\CurVer\n");
  ran = reg({"query", "HKCR\\Kelvadine.ReservationTransfer", "/s"});
  EXPECT_EQ(ran.out, exported("HKCR\\Kelvadine.ReservationTransfer"));
}

TEST(RegTool, ExportToAFileWritesTheSameText) {
  Key key(create(HKEY_CLASSES_ROOT, "AppID\\Zuloquent.EXE"));
  set_string(key, "AppID", "{B1ACF4F9-1864-44BD-9AC2-B40B9F80364F}");
  std::string file = innkeep::test::temp_root() + "/export.txt";
  innkeep::test::Ran ran = reg({"export", "HKCR\\AppID", file});
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  // With a FILE given, the text goes there alone and nothing is printed.
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(innkeep::test::file_contents(file), exported("HKCR\\AppID"));
}

TEST(RegTool, RefusesBadCommandsWithAMessageAndChangesNothing) {
  Key key(create(HKEY_CLASSES_ROOT, "Kept"));
  set_string(key, "v", "value");
  // Holds the whole tree before the cases run, so a key or value left behind by one of them shows
  // at the end.
  std::string before = exported("HKCR");
  // A command line reg cannot act on exits 2 and shows the usage; a refusal of the work exits 1.
  const int usage = 2, refused = 1;
  // The name of 16384 characters is one longer than a registry value name may be. HKCR\Made\Below
  // needs two new keys for its value, so both have to go again when the value is refused.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* complaint;
  } cases[] = {
      {{}, usage, "a command and a KEY are needed"},
      {{"query"}, usage, "reg query needs a KEY"},
      {{"frobnicate", "HKCR"}, usage, "unknown command"},
      {{"query", "HKCU\\Software"}, usage, "must begin with"},
      {{"query", "HKCR\\a\\\\b"}, usage, "empty name"},
      {{"query", "HKCR\\Missing"}, refused, "HKCR\\Missing"},
      {{"query", "HKCR\\Kept", "/v", "missing"}, refused, "value \"missing\""},
      {{"query", "HKCR\\Kept", "/v"}, usage, "/v needs a value"},
      {{"query", "HKCR\\Kept", "/x"}, usage, "unknown option"},
      {{"add", "HKCR\\Kept", "/v", "v", "/t", "REG_QWORD", "/d", "1"}, usage, "unknown value type"},
      {{"add", "HKCR\\Kept", "/v", "v", "/t", "REG_DWORD", "/d", "ten"}, usage, "not a number"},
      {{"add", "HKCR\\Kept", "/v", "v", "/t", "REG_BINARY", "/d", "abc"}, usage, "pairs"},
      {{"add", "HKCR\\Kept", "/v", "a", "/ve"}, usage, "twice"},
      {{"add", "HKCR\\Kept", "/v", "v", "/s", ","}, usage, "REG_MULTI_SZ"},
      {{"add", "HKCR\\Kept", "stray"}, usage, "unexpected argument"},
      // The registry refuses the value once the key is made: the key must go with it.
      {{"add", "HKCR\\Made\\Below", "/v", "\xFF", "/d", "x"}, refused, "not well-formed UTF-8"},
      {{"add", "HKCR\\Made", "/v", std::string(16384, 'n'), "/d", "x"}, refused, "too long"},
      {{"delete", "HKCR\\Kept", "/v", "missing"}, refused, "value \"missing\""},
      {{"delete", "HKCR\\Kept", "/va", "/v", "v"}, usage, "/va"},
      {{"delete", "HKCR\\Missing"}, refused, "HKCR\\Missing"},
      {{"delete", "HKCR"}, refused, "HKCR"},
      {{"delete", "HKLM\\SOFTWARE"}, refused, "HKLM\\SOFTWARE"},
      {{"export", "HKCR", "one", "two"}, usage, "one FILE"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    innkeep::test::Ran ran = reg(c.args);
    EXPECT_EQ(ran.exit_code, c.exit_code);
    EXPECT_EQ(ran.err.rfind("reg: ", 0), 0u) << ran.err;
    EXPECT_NE(ran.err.find(c.complaint), std::string::npos) << ran.err;
    // The usage text must appear exactly when the exit code is 2.
    EXPECT_EQ(ran.err.find("\nusage: reg ") != std::string::npos, c.exit_code == usage) << ran.err;
  }
  EXPECT_EQ(exported("HKCR"), before);
}

TEST(RegTool, DamagedRegistryIsReportedNotCrashedOn) {
  std::string file = innkeep::test::temp_root() + "/registry.db";
  // The stream is a temporary, so the file is written and closed before the next line reads it.
  std::ofstream(file, std::ios::binary) << "not a registry, just some text that is long enough"
                                        << std::string(2000, '!');
  std::string before = innkeep::test::file_contents(file);
  // The first list is written out as a vector because bare braces have no type for the loop to
  // take. An add is among the commands, so even a write has to leave the damaged file as it was.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"query", "HKCR"}, {"add", "HKCR\\New"}, {"export", "HKCR"}}) {
    innkeep::test::Ran ran = reg(args);
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_NE(ran.err.find(file), std::string::npos) << ran.err;
  }
  EXPECT_EQ(innkeep::test::file_contents(file), before);
}

}  // namespace
