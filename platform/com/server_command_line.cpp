/*
 * Splits a server's command line into arguments, the program first. A line that does not open with
 * a quote may name a program whose path holds blanks, so the longest leading run of words that the
 * caller's test accepts is taken whole. The rest of the line, or all of it when no such run
 * exists, goes through the quote-aware split.
 */
#include <innkeep/internal/server_command_line.h>

#include <sys/stat.h>
#include <unistd.h>

namespace innkeep {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::optional<std::vector<std::string>> split(std::string_view command, std::vector<std::string> arguments) {
  std::string argument;
  bool in_argument = false, quoted = false;
  for (size_t at = 0; at < command.size(); ++at) {
    char c = command[at];
    if (c == '"') {
      // Set by the quote itself, so that "" yields an empty argument.
      in_argument = true;
      // Within quotes, a doubled quote stands for one literal quote: "a""b" gives a"b.
      if (quoted && at + 1 < command.size() && command[at + 1] == '"') {
        argument += '"';
        ++at;
      } else {
        quoted = !quoted;
      }
    } else if (blank(c) && !quoted) {
      if (in_argument) arguments.push_back(std::move(argument));
      argument.clear();
      in_argument = false;
    } else {
      argument += c;
      in_argument = true;
    }
  }
  // An unclosed quote gives no result, and neither does an empty program name below.
  if (quoted) return std::nullopt;
  if (in_argument) arguments.push_back(std::move(argument));
  if (arguments.empty() || arguments.front().empty()) return std::nullopt;
  return arguments;
}

// Where the longest run of words from the start that holds a blank and names a program ends;
// npos when there is none.
size_t unquoted_program_end(std::string_view command, const std::function<bool(const std::string&)>& is_program) {
  size_t quote = command.find('"');
  std::string_view unquoted = command.substr(0, quote);
  size_t end = unquoted.size();
  while (end > 0 && blank(unquoted[end - 1])) --end;
  for (;;) {
    std::string_view run = unquoted.substr(0, end);
    size_t inner_blank = run.find_first_of(" \t");
    if (inner_blank == std::string_view::npos) return std::string_view::npos;  // one word: the plain split's
    // A run that stops at a quote in mid-word is not tried, as it would cut that word in two.
    if ((end == command.size() || blank(command[end])) && is_program(std::string(run))) return end;
    // Drops the last word and tries again: "/opt/my app -x" is followed by "/opt/my app", and
    // "/opt/my" ends the search as a single word.
    end = run.find_last_of(" \t");
    while (end > 0 && blank(unquoted[end - 1])) --end;
  }
}

}  // namespace

bool names_program(const std::string& path) {
  struct stat status {};
  // The regular-file test matters because directories usually pass X_OK too.
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::vector<std::string>> split_server_command_line(
    std::string_view command, const std::function<bool(const std::string&)>& is_program) {
  size_t start = 0;
  while (start < command.size() && blank(command[start])) ++start;
  command.remove_prefix(start);
  if (command.empty() || command.front() == '"') return split(command, {});
  size_t end = unquoted_program_end(command, is_program);
  if (end == std::string_view::npos) return split(command, {});
  return split(command.substr(end), {std::string(command.substr(0, end))});
}

}  // namespace innkeep
