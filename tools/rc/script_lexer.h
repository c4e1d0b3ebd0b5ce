#pragma once
// Reads a resource script into tokens: comments dropped, #include/#define/#if... applied, and
// defined names replaced by what they stand for. Included C headers (.h, .hpp, .c) contribute
// only their directives, so a header of #define lines can be shared with the C++ code.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "script_error.h"

namespace innkeep::rc {

struct token {
  enum kind_t { identifier, number, string, punct, end } kind = end;
  std::string text;      // identifier name, punctuation character, or the number as written
  std::u16string value;  // a string's decoded characters
  long long integer = 0;
  bool is_long = false;  // a number with an L suffix (32 bits in raw data), or an L"..." string
  source_position at;

  bool is(kind_t k, std::string_view t) const { return kind == k && text == t; }
  // Keywords are matched without regard to case, as the notation does.
  bool is_word(std::string_view word) const;
};

// Finds and reads the files a script names: the script itself, #include files and embedded
// files. Returns the contents and the path it was found at, or nullopt.
struct file_source {
  std::function<std::optional<std::string>(const std::string& path)> read;
  std::vector<std::string> include_dirs;
  // Every file read, in order (for the build's dependency list).
  std::vector<std::string> files_read;

  // `name` as found next to `including_file` or in an include folder.
  std::optional<std::pair<std::string, std::string>> find(const std::string& name, const std::string& including_file,
                                                          bool beside_first);
};

// Preprocesses `path` and everything it includes into one token list ending with an `end`
// token. `defines` are NAME -> text; the platform's named constants are always defined.
std::vector<token> tokenize_script(const std::string& path, file_source& files,
                                   const std::map<std::string, std::string>& defines);

}  // namespace innkeep::rc
