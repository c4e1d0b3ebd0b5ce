/*
 * Checks how a server's command line is split into its program and arguments, and which files
 * count as a program. The split asks a callable whether a path names a program, so the table
 * answers from a list of paths instead of the file system, and the last test tries names_program
 * on real files. The callable matters for an unquoted path with blanks, where it decides how far
 * the program reaches.
 */
#include <innkeep/internal/server_command_line.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "temp_root.h"

namespace {

using Args = std::vector<std::string>;

// In arguments the program comes first; nullopt means that the line is refused as a whole.
struct Split {
  const char* name;
  const char* command;
  std::optional<Args> arguments;
  Args programs = {};  // the paths that name a program, for this case
};

class ServerCommandLine : public ::testing::TestWithParam<Split> {};

TEST_P(ServerCommandLine, SplitsAsDocumented) {
  const Args& programs = GetParam().programs;
  auto is_program = [&](const std::string& path) {
    return std::find(programs.begin(), programs.end(), path) != programs.end();
  };
  EXPECT_EQ(innkeep::split_server_command_line(GetParam().command, is_program), GetParam().arguments);
}

// Quotes group and then vanish: --name="a b"c gives --name=a bc. Inside quotes a doubled quote
// gives one quote. A backslash is kept and escapes nothing, so a\"b" opens a quoted part after it
// and gives a\b. If no blank follows a listed program, as in /my apps/server"x", it is not taken
// and the line splits at its first blank into /my and apps/serverx.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerCommandLine,
    ::testing::Values(
        Split{"ProgramAlone", "/opt/app/server", Args{"/opt/app/server"}},
        Split{"BlanksSeparate", " /bin/server \t-a  b ", Args{"/bin/server", "-a", "b"}},
        Split{"QuotesKeepBlanks", "\"/my apps/server\" \"one two\"", Args{"/my apps/server", "one two"}},
        Split{"QuotedPartInsideAnArgument", "/bin/s --name=\"a b\"c", Args{"/bin/s", "--name=a bc"}},
        Split{"DoubledQuoteInsideQuotes", "/bin/s \"say \"\"hi\"\"\"", Args{"/bin/s", "say \"hi\""}},
        Split{"EmptyQuotedArgument", "/bin/s \"\" x", Args{"/bin/s", "", "x"}},
        Split{"BackslashesAndPercentStay", "C:\\app\\s.exe %1 a\\\"b\"", Args{"C:\\app\\s.exe", "%1", "a\\b"}},
        Split{"Empty", "", std::nullopt}, Split{"OnlyBlanks", " \t ", std::nullopt},
        Split{"EmptyProgram", "\"\" -x", std::nullopt}, Split{"UnterminatedQuote", "\"/bin/server -x", std::nullopt},
        // A program's own path as its registration writes it, unquoted.
        Split{"UnquotedProgramWithBlanks", "/my apps/the server", Args{"/my apps/the server"},
              Args{"/my apps/the server"}},
        Split{"UnquotedProgramWithBlanksAndArguments", " /my apps/server  -a \"b c\"",
              Args{"/my apps/server", "-a", "b c"}, Args{"/my apps/server"}},
        Split{"TheLongestProgramWins", "/my apps/server x", Args{"/my apps/server x"},
              Args{"/my", "/my apps/server", "/my apps/server x"}},
        Split{"AProgramRunsToABlank", "/my apps/server\"x\"", Args{"/my", "apps/serverx"}, Args{"/my apps/server"}},
        Split{"NoRunNamesAProgram", "/my apps/server", Args{"/my", "apps/server"}},
        Split{"AQuotedProgramIsTakenAsQuoted", "\"/my\" apps/server", Args{"/my", "apps/server"},
              Args{"\"/my\" apps/server"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ServerCommandLine, AProgramIsARunnableFile) {
  std::string root = innkeep::test::temp_root();
  std::string runnable = root + "/runnable", plain = root + "/plain", folder = root + "/folder";
  // Both files are copies of one real program, so that the permissions set on plain are all that
  // tells them apart.
  for (const std::string& file : {runnable, plain}) std::filesystem::copy_file("/bin/true", file);
  std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A folder normally carries execute permission too, so a check of that permission alone would
  // take it for a program.
  std::filesystem::create_directory(folder);
  EXPECT_TRUE(innkeep::names_program(runnable));
  EXPECT_FALSE(innkeep::names_program(plain)) << "not executable";
  EXPECT_FALSE(innkeep::names_program(folder)) << "a folder";
  EXPECT_FALSE(innkeep::names_program(root + "/missing"));
}

}  // namespace
