// The rc program as the build runs it: its outputs, its exit codes and what it leaves on failure.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <innkeep/internal/resource_directory.h>
#include "temp_root.h"

namespace {

std::string in_root(const std::string& name) { return innkeep::test::temp_root() + "/" + name; }

// The temporary stream closes at the end of the statement, so rc finds the complete file.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs rc with `arguments`; returns its exit code, with its error output in *errors.
int run_rc(const std::string& arguments, std::string* errors) {
  // The shell truncates this file on each run, so *errors never holds messages of an earlier one.
  std::string err = in_root("rc.err");
  int status = std::system((std::string(RC_PROGRAM) + " " + arguments + " >/dev/null 2>" + err).c_str());
  *errors = read(err);
  // An end other than a normal exit gives -1, which no test expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RcProgram, WritesTheSectionItsEmbeddingAndItsDependencies) {
  write(in_root("good.rc"), "1 TYPELIB \"good.tlb\"\nSTRINGTABLE BEGIN 1 \"one\" END\n");
  // These bytes are no real type library, and the run must succeed all the same. The script names
  // the file without a folder, so it has to be found beside good.rc.
  write(in_root("good.tlb"), "library bytes");
  std::string errors;
  ASSERT_EQ(run_rc("-o " + in_root("good.rsrc") + " --embed " + in_root("good.cpp") + " --depfile " +
                       in_root("good.d") + " " + in_root("good.rc"),
                   &errors),
            0)
      << errors;
  std::string section = read(in_root("good.rsrc"));
  auto directory = innkeep::resource_directory::decode({reinterpret_cast<const BYTE*>(section.data()), section.size()});
  // One entry is the TYPELIB, the other comes from the STRINGTABLE.
  EXPECT_EQ(directory.entries().size(), 2u);
  std::string embed = read(in_root("good.cpp"));
  EXPECT_NE(embed.find(".pushsection .innkeep_rsrc"), std::string::npos) << embed;
  // The generated source holds the assembler text in a C++ string literal, so the quotes around
  // the path appear there with backslashes.
  EXPECT_NE(embed.find(".incbin \\\"" + in_root("good.rsrc") + "\\\""), std::string::npos) << embed;
  std::string deps = read(in_root("good.d"));
  // A dependency rule starts with its target, the section file. Both the script and the library it
  // names must follow, or a change to either would not cause a rebuild.
  EXPECT_EQ(deps.rfind(in_root("good.rsrc") + ":", 0), 0u) << deps;
  EXPECT_NE(deps.find(in_root("good.rc")), std::string::npos) << deps;
  EXPECT_NE(deps.find(in_root("good.tlb")), std::string::npos) << deps;
}

TEST(RcProgram, AFailedRunReportsThePlaceAndKeepsTheOldOutput) {
  write(in_root("bad.rc"), "STRINGTABLE\nBEGIN\n  1 \"one\"\n  2 oops\nEND\n");
  write(in_root("bad.rsrc"), "previous output");
  std::string errors;
  EXPECT_EQ(run_rc("-o " + in_root("bad.rsrc") + " " + in_root("bad.rc"), &errors), 1);
  // The bad word follows two blanks, the id 2 and another blank on the fourth line, hence 4:5.
  EXPECT_NE(errors.find(in_root("bad.rc") + ":4:5: error: expected the string in quotes, found 'oops'"),
            std::string::npos)
      << errors;
  EXPECT_EQ(read(in_root("bad.rsrc")), "previous output");
}

TEST(RcProgram, UsageErrorsExitWithTwo) {
  std::string errors;
  // No arguments, an unknown option and an option without its value: each must print the usage
  // text and exit with 2, not the 1 of a faulty script.
  for (const char* args : {"", "--frobnicate x.rc", "-o"}) {
    EXPECT_EQ(run_rc(args, &errors), 2) << args;
    EXPECT_NE(errors.find("usage: rc"), std::string::npos) << args << ": " << errors;
  }
}

}  // namespace
