#include <innkeep/internal/server_command_line.h>

namespace innkeep {

std::optional<std::vector<std::string>> split_server_command_line(std::string_view command) {
  std::vector<std::string> arguments;
  std::string argument;
  bool in_argument = false, quoted = false;
  for (size_t at = 0; at < command.size(); ++at) {
    char c = command[at];
    if (c == '"') {
      in_argument = true;
      if (quoted && at + 1 < command.size() && command[at + 1] == '"') {
        argument += '"';
        ++at;
      } else {
        quoted = !quoted;
      }
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_argument) arguments.push_back(std::move(argument));
      argument.clear();
      in_argument = false;
    } else {
      argument += c;
      in_argument = true;
    }
  }
  if (quoted) return std::nullopt;
  if (in_argument) arguments.push_back(std::move(argument));
  if (arguments.empty() || arguments.front().empty()) return std::nullopt;
  return arguments;
}

}  // namespace innkeep
