/*
 * Wraps a tool's work so that its outcome, returned or thrown, becomes an exit code.
 */
#include "tool_usage.h"

#include <cstdio>

namespace innkeep::tools {

int run_tool(const tool_usage& usage, int argc, char** argv,
             const std::function<int(const std::vector<std::string>& args)>& work) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(usage.text, stdout);
    // Flushing here brings out a write error, such as a full disk, while the exit code can still
    // tell of it.
    return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
  }
  try {
    // A usage_error is itself a std::exception, so its handler has to come first.
    return work(args);
  } catch (const usage_error& error) {
    std::fprintf(stderr, "%s: %s\n%s", usage.name, error.what(), usage.text);
    return kExitUsage;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", usage.name, error.what());
    return kExitFailed;
  }
}

const std::string& option_value(const std::vector<std::string>& args, size_t& at) {
  if (at + 1 >= args.size()) throw usage_error(args[at] + " needs a value");
  return args[++at];
}

}  // namespace innkeep::tools
