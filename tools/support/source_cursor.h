#pragma once
// Walks a source text a character at a time and keeps the line and column of the next one,
// which the tools' messages give as file:line:column. A copy is a saved place to go back to.
#include <cstddef>
#include <string_view>

namespace innkeep::tools {

class source_cursor {
 public:
  explicit source_cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return offset_ >= text_.size(); }
  // The character `ahead` places on, or '\0' past the end.
  char peek(size_t ahead = 0) const { return offset_ + ahead < text_.size() ? text_[offset_ + ahead] : '\0'; }
  // Whether the text goes on with `word`.
  bool looking_at(std::string_view word) const { return text_.substr(offset_).starts_with(word); }
  // Moves past one character and returns it; at the end it stays there and returns '\0'.
  char next() {
    if (at_end()) return '\0';
    char c = text_[offset_++];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    return c;
  }
  int line() const { return line_; }
  int column() const { return column_; }

 private:
  std::string_view text_;
  size_t offset_ = 0;
  int line_ = 1;
  int column_ = 1;
};

}  // namespace innkeep::tools
