// tools/idl as a program: faults in definition files are reported with file, line and column
// and write nothing; good files give a header and a library that loads.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "innkeep/codepage.h"
#include "innkeep/typelib.h"
#include "temp_root.h"

namespace fs = std::filesystem;

namespace {

// What one run of the compiler left behind: its exit code, or -1 when the command did not exit
// normally, and the whole text it wrote to standard error.
struct Outcome {
  int exit_code;
  std::string errors;
};

class IdlProgram : public ::testing::Test {
 protected:
  // Definition files, outputs and captured errors share this folder, so a test that needs an
  // output absent or unchanged has to arrange that itself.
  fs::path dir_ = fs::path(innkeep::test::temp_root()) / "idl";
  void SetUp() override { fs::create_directories(dir_); }

  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the returned path reaches the compiler.
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  // A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
  // checks that the file exists.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The command goes through the shell, which splits `arguments` at spaces and sends standard
  // error to a file. Paths are not quoted, so the test folder's path must contain no spaces.
  Outcome idl(const std::string& arguments) {
    std::string errors = (dir_ / "stderr.txt").string();
    std::string command = std::string(IDL_PROGRAM) + " " + arguments + " 2> " + errors;
    int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code. Anything but a normal exit becomes -1,
    // which equals none of the codes 0, 1 and 2 the tests expect.
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(errors)};
  }
  // Compiles `source` (written as main.idl) into main.h and main.tlb in the test folder.
  Outcome compile(const std::string& source) {
    std::string input = write("main.idl", source);
    return idl("--header " + (dir_ / "main.h").string() + " --tlb " + (dir_ / "main.tlb").string() + " " + input);
  }
};

// ROOMS_HELP is left undefined here: a test either puts a #define in front or passes -D, and
// without one of them the helpstring is a fault. Number and Book carry ids while Clean has none,
// so both ways of numbering members are covered. The library names only the class, and IRoom gets
// in through it.
const char kGoodInterface[] = R"(import "oaidl.idl";
[object, uuid(11111111-2222-3333-4444-555555555555), dual, helpstring("A room")]
interface IRoom : IDispatch
{
  [propget, id(1)] HRESULT Number([out, retval] long* pNumber);
  [id(2)] HRESULT Book([in] BSTR guest, [in] IRoom* next);
  HRESULT Clean();
};
[uuid(11111111-2222-3333-4444-666666666666), version(2.5), helpstring(ROOMS_HELP)]
library ROOMSLib
{
  importlib("stdole2.tlb");
  [uuid(11111111-2222-3333-4444-777777777777)] coclass Room { [default] interface IRoom; };
};
)";

TEST_F(IdlProgram, FaultsAreReportedWithFileLineAndColumnAndWriteNothing) {
  const struct {
    const char* source;
    int line, column;
    const char* message;
  } cases[] = {
      {"interfaec IFoo : IUnknown {};", 1, 1, "unexpected 'interfaec'"},
      {"import \"oaidl.idl\";\n[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
       "interface IFoo : IUnknown {\n  HRESULT Go()\n};",
       5, 1, "expected ';'"},
      {"import \"oaidl.idl\";\n[object, uuid(1111-2222)]\ninterface IFoo : IUnknown {};", 2, 15, "expected a GUID"},
      {"import \"oaidl.idl\";\n[object, shiny, uuid(11111111-2222-3333-4444-555555555555)]\n"
       "interface IFoo : IUnknown {};\n[uuid(11111111-2222-3333-4444-666666666666)] library L { interface IFoo; };",
       2, 10, "attribute 'shiny' is not allowed on an interface"},
      {"import \"oaidl.idl\";\n[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
       "interface IFoo : IUnknown {\n  HRESULT Go([in] Widget w);\n};\n"
       "[uuid(11111111-2222-3333-4444-666666666666)] library L { interface IFoo; };",
       4, 19, "unknown type 'Widget'"},
      {"import \"oaidl.idl\";\n[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
       "interface IFoo : IUnknown {\n  HRESULT Go([out, retval] long* a, [in] long b);\n};\n"
       "[uuid(11111111-2222-3333-4444-666666666666)] library L { interface IFoo; };",
       4, 14, "retval belongs on the last parameter"},
      {"import \"oaidl.idl\";\n[object, uuid(11111111-2222-3333-4444-555555555555), helpstring(NOT_DEFINED)]\n"
       "interface IFoo : IUnknown {};",
       2, 65, "'NOT_DEFINED' is not #define'd"},
      {"/* never closed\ninterface", 1, 1, "unterminated comment"},
      {"import \"oaidl.idl\";\nimport \"missing.idl\";", 2, 8, "cannot find imported file \"missing.idl\""},
      {"import \"oaidl.idl\";\n[object, dual, uuid(11111111-2222-3333-4444-555555555555)]\n"
       "interface IFoo : IUnknown {};\n[uuid(11111111-2222-3333-4444-666666666666)] library L { interface IFoo; };",
       3, 18, "must derive from IDispatch"},
      {"import \"oaidl.idl\";\n[object, uuid(11111111-2222-3333-4444-555555555555)]\ninterface IFoo : IBar {};\n"
       "[uuid(11111111-2222-3333-4444-666666666666)] library L { interface IFoo; };",
       3, 18, "unknown interface 'IBar'"},
      {"cpp_quote(\"#include <x>\")", 1, 1, "cpp_quote is not supported"},
      {"#pragma once\n", 1, 1, "unsupported preprocessor directive #pragma"},
      {"[uuid(11111111-2222-3333-4444-666666666666)] library L {\n  importlib(\"absent.tlb\");\n};", 2, 13,
       "cannot find imported library \"absent.tlb\""},
      {"[uuid(11111111-2222-3333-4444-666666666666)] library L {\n  [default] coclass C {};\n};", 2, 4,
       "attribute 'default' is not allowed on a coclass"},
  };
  const std::string keep = "an earlier good output\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // Both outputs are written afresh for each case, so a case that damaged them cannot affect the
    // next one, and unchanged text proves that the failed run neither truncated nor removed them.
    std::ofstream(dir_ / "main.h") << keep;
    std::ofstream(dir_ / "main.tlb") << keep;
    Outcome run = compile(c.source);
    EXPECT_EQ(run.exit_code, 1);
    std::string where =
        (dir_ / "main.idl").string() + ":" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": error: ";
    // rfind with position 0 matches only at the start, so the place must be the first thing on
    // standard error. The message itself may follow anywhere after it.
    EXPECT_EQ(run.errors.rfind(where, 0), 0u) << run.errors;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    EXPECT_EQ(read(dir_ / "main.h"), keep) << "a failed run leaves the outputs alone";
    EXPECT_EQ(read(dir_ / "main.tlb"), keep);
  }
}

TEST_F(IdlProgram, AFaultInAnImportedFileNamesThatFile) {
  std::string imported =
      write("rooms.idl", "import \"oaidl.idl\";\n\ninterface IRoom : IUnknown {\n  HRESULT Go(;\n};\n");
  Outcome run = compile("import \"rooms.idl\";\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.errors.rfind(imported + ":4:14: error: ", 0), 0u) << run.errors;
}

TEST_F(IdlProgram, AChainOfImportsTooLongIsRefused) {
  // rooms.idl imports next/rooms.idl, which imports next/next/rooms.idl, ...: each a file of
  // its own, so no cycle is found, and the chain ends only at its 100th link.
  fs::path folder = dir_;
  // The folder gains one `next` after each pass, so link 0 is in the test folder and link 99 is 99
  // folders down. Links 0 to 98 import the next one and the last file is empty, so the depth is
  // the only thing to complain about.
  for (int link = 0; link < 100; ++link, folder /= "next") {
    fs::create_directories(folder);
    std::ofstream(folder / "rooms.idl") << (link + 1 < 100 ? "import \"next/rooms.idl\";\n" : "");
  }
  Outcome run = idl("--header " + (dir_ / "main.h").string() + " " + (dir_ / "rooms.idl").string());
  EXPECT_EQ(run.exit_code, 1);
  // Column 8 is the opening quote after `import `. The file's path is left out of the comparison,
  // so the test does not fix at which link the limit strikes.
  EXPECT_NE(run.errors.find(":1:8: error: imports nested too deeply"), std::string::npos) << run.errors;
  // No earlier main.h is written here, so its absence shows that the refused run created no
  // output.
  EXPECT_FALSE(fs::exists(dir_ / "main.h"));
}

TEST_F(IdlProgram, AGoodFileGivesAHeaderAndALibrary) {
  // The #define goes in front of the definitions because the helpstring that uses it comes later
  // in the same text.
  Outcome run = compile(std::string("#define ROOMS_HELP \"Rooms 2.5\"\n") + kGoodInterface);
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_TRUE(run.errors.empty()) << run.errors;

  std::string header = read(dir_ / "main.h");
  // Each text is searched for on its own, so their order in the header is not checked. The propget
  // Number must come out as get_Number, and the last two GUID lines are compared only up to their
  // first field.
  for (const char* line :
       {"struct IRoom : IDispatch {", "virtual HRESULT STDMETHODCALLTYPE get_Number(LONG* pNumber) = 0;",
        "virtual HRESULT STDMETHODCALLTYPE Book(BSTR guest, IRoom* next) = 0;",
        "virtual HRESULT STDMETHODCALLTYPE Clean() = 0;", "INNKEEP_INTERFACE_ID(IRoom, IID_IRoom);",
        "INNKEEP_GUID(IID_IRoom, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);",
        "INNKEEP_GUID(LIBID_ROOMSLib, 0x11111111,", "INNKEEP_GUID(CLSID_Room, 0x11111111,"})
    EXPECT_NE(header.find(line), std::string::npos) << line << "\nin\n" << header;

  ITypeLib* lib = nullptr;
  ASSERT_EQ(LoadTypeLib(innkeep::to_utf16((dir_ / "main.tlb").string()).c_str(), &lib), S_OK);
  BSTR help = nullptr;
  // Index -1 asks for the documentation of the library itself rather than of one of its types. The
  // returned BSTR belongs to the caller, hence the SysFreeString below.
  ASSERT_EQ(lib->GetDocumentation(-1, nullptr, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(help), u"Rooms 2.5") << "the #define'd text";
  SysFreeString(help);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->wMajorVerNum, 2);
  EXPECT_EQ(attr->wMinorVerNum, 5);
  // The attributes were allocated by the library and must go back to it before its last Release.
  lib->ReleaseTLibAttr(attr);

  ITypeInfo* room = nullptr;
  ASSERT_EQ(lib->GetTypeInfo(1, &room), S_OK) << "the class first, then the interface it pulls in";
  // Members without an id are numbered after IDispatch's: 0x6002xxxx, by position.
  const struct {
    // Number's `long*` is a VT_PTR and Book's first parameter a VT_BSTR. Clean takes no parameter,
    // which the table writes as VT_EMPTY, and as the member at position 2 it gets 0x60020002.
    UINT index;
    MEMBERID memid;
    VARTYPE param;
  } members[] = {{0, 1, VT_PTR}, {1, 2, VT_BSTR}, {2, 0x60020002, VT_EMPTY}};
  for (const auto& m : members) {
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(room->GetFuncDesc(m.index, &desc), S_OK);
    EXPECT_EQ(desc->memid, m.memid);
    // The parameter array may be read only when cParams is above zero, so a member without
    // parameters yields VT_EMPTY instead.
    EXPECT_EQ(desc->cParams > 0 ? desc->lprgelemdescParam[0].tdesc.vt : VARTYPE{VT_EMPTY}, m.param);
    room->ReleaseFuncDesc(desc);
  }
  room->Release();
  lib->Release();
}

TEST_F(IdlProgram, CommandLineDefinesAndUsageErrors) {
  std::string input = write("main.idl", kGoodInterface);
  std::string tlb = (dir_ / "main.tlb").string();
  // The value after the equals sign is taken as the helpstring's text without quotes of its own.
  // Asking for the type library alone is enough, since either output will do.
  Outcome defined = idl("-D ROOMS_HELP=Given --tlb " + tlb + " " + input);
  ASSERT_EQ(defined.exit_code, 0) << defined.errors;
  ITypeLib* lib = nullptr;
  ASSERT_EQ(LoadTypeLib(innkeep::to_utf16(tlb).c_str(), &lib), S_OK);
  BSTR help = nullptr;
  ASSERT_EQ(lib->GetDocumentation(-1, nullptr, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(help), u"Given");
  SysFreeString(help);
  lib->Release();

  // Faults in the command line exit with 2, apart from the 1 that faults in a definition file
  // give. The second entry names a readable file but asks for no output, which is an error too.
  const struct {
    std::string arguments;
    const char* message;
  } usage[] = {{"--header x.h", "no input file"},
               {input, "nothing to write"},
               {"--frobnicate " + input, "unknown option --frobnicate"},
               {"--header", "--header needs a value"}};
  for (const auto& u : usage) {
    Outcome run = idl(u.arguments);
    EXPECT_EQ(run.exit_code, 2) << u.arguments;
    EXPECT_NE(run.errors.find(u.message), std::string::npos) << run.errors;
  }
}

}  // namespace
