#include <innkeep/command_line.h>
#include <innkeep/entry_guard.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace innkeep {
namespace {

bool needs_quotes(const std::string& argument) {
  return argument.empty() || argument.find_first_of(" \t\"") != std::string::npos;
}

void append_quoted(std::string& line, const std::string& argument) {
  line += '"';
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal except before a quote, where each stands for half of them.
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, '\\');
  line += '"';
}

// The arguments the kernel keeps for the process, each ended by a NUL.
std::vector<std::string> process_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    arguments.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  return arguments;
}

}  // namespace

std::string join_command_line(std::span<const std::string> arguments) {
  std::string line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i != 0) line += ' ';
    if (needs_quotes(arguments[i]))
      append_quoted(line, arguments[i]);
    else
      line += arguments[i];
  }
  return line;
}

}  // namespace innkeep

LPSTR GetCommandLineA() {
  static char empty[] = "";
  return innkeep::guarded_value<LPSTR>(empty, ERROR_NOT_ENOUGH_MEMORY, []() -> LPSTR {
    // Made once; a program may scan it from any thread at any time.
    static std::string line = innkeep::join_command_line(innkeep::process_arguments());
    return line.data();
  });
}
