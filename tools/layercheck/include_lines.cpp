#include "include_lines.h"

#include <algorithm>

namespace layercheck {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The directive's name if `text` (one line, comments removed) is an #include with a
// well-formed header name.
bool parse_include(std::string_view text, include_line& out) {
  size_t i = 0;
  while (i < text.size() && blank(text[i])) ++i;
  if (i == text.size() || text[i] != '#') return false;
  ++i;
  while (i < text.size() && blank(text[i])) ++i;
  constexpr std::string_view kInclude = "include";
  if (text.substr(i, kInclude.size()) != kInclude) return false;
  i += kInclude.size();
  while (i < text.size() && blank(text[i])) ++i;
  if (i == text.size() || (text[i] != '"' && text[i] != '<')) return false;
  char close = text[i] == '"' ? '"' : '>';
  size_t end = text.find(close, i + 1);
  if (end == std::string_view::npos || end == i + 1) return false;
  out.angled = close == '>';
  out.name = std::string(text.substr(i + 1, end - i - 1));
  return true;
}

}  // namespace

std::vector<include_line> include_lines(std::string_view source) {
  std::vector<include_line> found;
  bool in_block_comment = false;
  int number = 0;
  size_t start = 0;
  while (start < source.size()) {
    size_t end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    std::string_view line = source.substr(start, end - start);
    start = end + 1;
    ++number;
    // What of the line lies outside comments. Quoted text is kept whole, so that comment
    // markers in a string or a character literal start no comment.
    std::string code;
    for (size_t i = 0; i < line.size(); ++i) {
      if (in_block_comment) {
        if (line.compare(i, 2, "*/") == 0) {
          in_block_comment = false;
          ++i;
        }
      } else if (line[i] == '"' || line[i] == '\'') {
        size_t close = i + 1;
        while (close < line.size() && line[close] != line[i]) close += line[close] == '\\' ? 2 : 1;
        close = std::min(close, line.size() - 1);
        code.append(line.substr(i, close - i + 1));
        i = close;
      } else if (line.compare(i, 2, "/*") == 0) {
        in_block_comment = true;
        ++i;
      } else if (line.compare(i, 2, "//") == 0) {
        break;
      } else {
        code.push_back(line[i]);
      }
    }
    include_line include;
    include.line = number;
    if (parse_include(code, include)) found.push_back(std::move(include));
  }
  return found;
}

}  // namespace layercheck
