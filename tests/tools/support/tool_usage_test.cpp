// Every tool of the build answers --help with its usage on standard output and 0, a command line
// it cannot act on with the reason and the usage on standard error and 2, and a failure of the
// work with 1.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "registry_process.h"
#include "temp_root.h"

namespace {

// Runs the build's tools as child processes and checks their exit codes and which stream their
// text goes to. The names come from TOOL_NAMES, a comma-separated list set by the build, and each
// one becomes a parameter of EveryTool. Cases that need arguments particular to a tool are in the
// table from tool_cases, which the last test walks.
std::vector<std::string> every_tool() {
  std::vector<std::string> names;
  std::stringstream list(TOOL_NAMES);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  return names;
}

innkeep::test::Ran run(const std::string& tool, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment = {}) {
  return innkeep::test::run_program(innkeep::test::sibling_program(tool.c_str()), args, innkeep::test::temp_root(),
                                    environment);
}

// The command line as text for SCOPED_TRACE, so a failure inside the loop tells which case it
// belongs to. Arguments are not quoted.
std::string shown(const std::string& tool, const std::vector<std::string>& args) {
  std::string line = tool;
  for (const std::string& arg : args) line += " " + arg;
  return line;
}

class EveryTool : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryTool, HelpPrintsTheUsageOnStandardOutput) {
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    innkeep::test::Ran ran = run(GetParam(), {help});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    // rfind with position 0 can match just at the start, so this is a prefix test that does not
    // search the rest of the output.
    EXPECT_EQ(ran.out.rfind("usage: " + GetParam() + " ", 0), 0u) << ran.out;
    EXPECT_EQ(ran.err, "");
  }
}

TEST_P(EveryTool, AnUnknownOptionPrintsTheReasonAndTheUsageOnStandardError) {
  innkeep::test::Ran ran = run(GetParam(), {"--no-such-option"});
  EXPECT_EQ(ran.exit_code, 2) << ran.err;
  EXPECT_EQ(ran.err.rfind(GetParam() + ": ", 0), 0u) << ran.err;
  EXPECT_NE(ran.err.find("--no-such-option"), std::string::npos) << ran.err;
  // The leading newline requires the usage to start a line of its own, after the reason.
  EXPECT_NE(ran.err.find("\nusage: " + GetParam() + " "), std::string::npos) << ran.err;
  EXPECT_EQ(ran.out, "");
}

INSTANTIATE_TEST_SUITE_P(Tools, EveryTool, ::testing::ValuesIn(every_tool()), [](const auto& tool) {
  std::string name = tool.param;
  // GoogleTest allows letters, digits and underscores in these names, so a name such as
  // desktop-server becomes desktop_server. The cast matters because isalnum is undefined for
  // negative values.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

// For each tool, a command line it refuses before doing anything and one whose work fails.
struct ToolCase {
  const char* tool;
  std::vector<std::string> wrong;
  std::vector<std::string> failing;
  std::vector<std::string> environment;  // for `failing`
};

// The failing lines are well formed but name things that do not exist, such as a missing key or
// source file. For desktop-server the environment supplies the failure: /dev/null is no folder, so
// no root can be made below it. regsvr appears twice, to cover both registering and unregistering.
std::vector<ToolCase> tool_cases() {
  const std::string root = innkeep::test::temp_root();
  return {
      {"reg", {"query"}, {"query", "HKCR\\NoSuchKey"}, {}},
      {"regsvr", {"/u"}, {root + "/Missing.so"}, {}},
      {"regsvr", {root + "/One.so", root + "/Two.so"}, {"/u", root + "/Missing.so"}, {}},
      {"idl", {"--header", root + "/out.h"}, {"--header", root + "/out.h", root + "/missing.idl"}, {}},
      {"rc", {"-o"}, {"-o", root + "/out.rsrc", root + "/missing.rc"}, {}},
      {"desktop", {"list", "--yaml"}, {"url"}, {}},
      {"desktop-server", {"--ready-fd", "three"}, {}, {"INNKEEP_ROOT=/dev/null/root"}},
  };
}

TEST(ToolCommandLines, AWrongOneIsRefusedWithTwoAndTheWorkFailingGivesOne) {
  for (const ToolCase& c : tool_cases()) {
    SCOPED_TRACE(shown(c.tool, c.wrong));
    // The case's environment is not passed here, since the refusal must come from the arguments
    // alone.
    innkeep::test::Ran wrong = run(c.tool, c.wrong);
    EXPECT_EQ(wrong.exit_code, 2) << wrong.err;
    EXPECT_EQ(wrong.err.rfind(std::string(c.tool) + ": ", 0), 0u) << wrong.err;
    EXPECT_NE(wrong.err.find("\nusage: " + std::string(c.tool) + " "), std::string::npos) << wrong.err;

    SCOPED_TRACE(shown(c.tool, c.failing));
    innkeep::test::Ran failing = run(c.tool, c.failing, c.environment);
    EXPECT_EQ(failing.exit_code, 1) << failing.err;
    EXPECT_NE(failing.err, "");
    // Searches the whole error text, so a usage printed after the reason would fail too.
    EXPECT_EQ(failing.err.find("usage:"), std::string::npos)
        << "a failure of the work is no usage error: " << failing.err;
  }
}

}  // namespace
