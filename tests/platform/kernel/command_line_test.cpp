// The command line a program is given: its arguments joined so that they split back the same.
#include <innkeep/command_line.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs the echo program with `arguments` and gives what it printed.
std::string echoed(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{COMMAND_LINE_ECHO_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return "<no pipe>";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || status != 0) return "<echo failed>";
  return text;
}

TEST(CommandLine, JoinsArgumentsSoThatTheySplitBackTheSame) {
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {{}, ""},
      {{"/opt/inn-keep/Zuloquent", "-Embedding"}, "/opt/inn-keep/Zuloquent -Embedding"},
      {{"/opt/inn keep/Zuloquent", "/RegServer"}, "\"/opt/inn keep/Zuloquent\" /RegServer"},
      {{"a", "", "b"}, "a \"\" b"},
      {{"tab\there"}, "\"tab\there\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"C:\\a\\b"}, "C:\\a\\b"},          // backslashes before no quote are literal
      {{"C:\\a b\\"}, "\"C:\\a b\\\\\""},  // doubled before the closing quote
      {{"x\\\"y"}, "\"x\\\\\\\"y\""},      // one backslash and a quote: three and a quote
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(innkeep::join_command_line(c.arguments), c.line);
  }
}

TEST(CommandLine, IsTheProgramsPathAndArgumentsAsStarted) {
  EXPECT_EQ(echoed({}), COMMAND_LINE_ECHO_PATH);
  EXPECT_EQ(echoed({"-RegServer"}), std::string(COMMAND_LINE_ECHO_PATH) + " -RegServer");
  EXPECT_EQ(echoed({"/RegServer", "x y", ""}), std::string(COMMAND_LINE_ECHO_PATH) + " /RegServer \"x y\" \"\"");
}

}  // namespace
