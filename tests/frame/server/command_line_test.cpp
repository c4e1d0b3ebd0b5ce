// The test program's command line: a "-" or "/" anywhere in it, its own path included, followed
// by exactly "RegServer" or "UnregServer" in any case, registers or unregisters the program and
// exits with 0; anything else, however close, runs it as a server, which writes no registration
// and ends with 0 once it has been idle.
#include <innkeep/registry.h>

#include <string>
#include <vector>

#include "test_server_fixture.h"
#include "test_server_keys.h"

namespace frame::test {
namespace {

enum class Outcome { registers, unregisters, serves };

struct Line {
  const char* name;
  const char* folder;  // where in the test's root the program lies
  std::vector<std::string> arguments;
  Outcome outcome;
};

class CommandLine : public TestServerClient, public ::testing::WithParamInterface<Line> {};

TEST_P(CommandLine, DoesWhatTheWholeRemainderAfterASwitchSays) {
  const Line& line = GetParam();
  const std::filesystem::path program = copy_of_program(line.folder);
  switch (line.outcome) {
    case Outcome::registers:
      EXPECT_EQ(run_to_end(program, line.arguments), 0);
      expect_registered(program);
      break;
    case Outcome::unregisters:
      ASSERT_EQ(run_to_end(program, {"-RegServer"}), 0);
      EXPECT_EQ(run_to_end(program, line.arguments), 0);
      expect_unregistered();
      EXPECT_TRUE(key_exists("CLSID")) << "never removed";
      EXPECT_TRUE(key_exists("AppID")) << "never removed";
      break;
    case Outcome::serves: {
      ASSERT_EQ(run_to_end(program, {"-RegServer"}), 0);
      // Taken away by hand: a program that ran its registration would write it again.
      ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, kAppIdKey.c_str()), ERROR_SUCCESS);
      std::unique_ptr<ServerProcess> server = serve(program, line.arguments);
      ITestTally* tally = create_tally();
      ASSERT_NE(tally, nullptr);
      EXPECT_EQ(tally->Add(4), S_OK);
      tally->Release();
      expect_idle_end(*server, Clock::now());
      EXPECT_FALSE(key_exists(kAppIdKey)) << "it ran as a server, not its registration";
      break;
    }
  }
}

const Line kLines[] = {
    {"Dash", "bin", {"-RegServer"}, Outcome::registers},
    {"SlashInLowerCase", "bin", {"/regserver"}, Outcome::registers},
    // The first "-" leaves "-RegServer", which does not match; the second leaves "RegServer".
    {"TwoDashes", "bin", {"--RegServer"}, Outcome::registers},
    {"PathWithADashAndASlash", "inn-keep/reg-server", {"-RegServer"}, Outcome::registers},
    {"DashUnregister", "bin", {"-UnregServer"}, Outcome::unregisters},
    {"SlashUnregisterInUpperCase", "inn-keep/reg-server", {"/UNREGSERVER"}, Outcome::unregisters},
    {"WordAfterTheSwitch", "bin", {"/RegServer", "x"}, Outcome::serves},
    {"BlankAfterTheSwitch", "bin", {"-RegServer "}, Outcome::serves},
    {"FurtherSwitchAfterIt", "bin", {"-RegServer", "-Embedding"}, Outcome::serves},
    {"Embedding", "bin", {"-Embedding"}, Outcome::serves},
    {"EmbeddingOnAPathWithADashAndASlash", "inn-keep/reg-server", {"-Embedding"}, Outcome::serves},
};

INSTANTIATE_TEST_SUITE_P(Lines, CommandLine, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<Line>& line) { return std::string(line.param.name); });

}  // namespace
}  // namespace frame::test
