/*
 * Builds one make rule, with a backslash and line feed before each input so that the list stays a
 * single rule.
 */
#include "depfile.h"

#include <filesystem>

namespace innkeep::tools {
namespace {

std::string escape_for_make(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    // Make reads $$ as one literal dollar sign, so a$b is written a$$b.
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

}  // namespace

std::string depfile_rule(const std::string& target, const std::vector<std::string>& inputs) {
  std::string rule = escape_for_make(target) + ":";
  for (const std::string& input : inputs)
    rule += " \\\n  " + escape_for_make(std::filesystem::absolute(input).string());
  return rule + "\n";
}

}  // namespace innkeep::tools
