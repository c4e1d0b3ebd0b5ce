#pragma once
// How every tool answers its command line. `--help` (or `-h`) as the first argument prints the
// usage on standard output and exits 0; a command line the tool cannot act on prints the reason
// and the usage on standard error and exits 2; a failure of the work exits 1.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace innkeep::tools {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A command line the tool cannot act on; what() is the reason.
struct usage_error : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

struct tool_usage {
  const char* name;  // the program, which begins every message
  const char* text;  // "usage: name ..." and what else helps, ending with a line feed
};

// Runs `work` on the arguments after the program's name unless they ask for help, and returns
// its exit code. A usage_error it throws ends as above; any other exception is a failure of the
// work, reported as "name: what".
int run_tool(const tool_usage& usage, int argc, char** argv,
             const std::function<int(const std::vector<std::string>& args)>& work);

// The argument after args[at], which the option args[at] needs; moves `at` onto it.
const std::string& option_value(const std::vector<std::string>& args, size_t& at);

}  // namespace innkeep::tools
