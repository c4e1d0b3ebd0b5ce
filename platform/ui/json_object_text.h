#pragma once
// A JSON object written straight into its text: the messages this process sends the desktop.
// They are not built as nlohmann::json values, since destroying one of its objects or arrays
// allocates: a message dropped because memory ran out would end the process from a destructor.
// A text that only grows fails cleanly at any allocation.
#include <innkeep/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace innkeep::ui {

class PLATFORM_API JsonObjectText {
 public:
  // Bytes that are not UTF-8 become U+FFFD, as the desktop reads only UTF-8.
  JsonObjectText& text(std::string_view key, std::string_view value);
  JsonObjectText& number(std::string_view key, int64_t value);
  JsonObjectText& flag(std::string_view key, bool value);
  JsonObjectText& null(std::string_view key);
  // A value that is JSON already: another object's text, or an array of them.
  JsonObjectText& json(std::string_view key, std::string_view value);
  // The object's text, closed.
  std::string done() const;

 private:
  std::string text_ = "{";
  void key(std::string_view key);
};

// An array of values that are JSON already.
PLATFORM_API std::string json_array(const std::vector<std::string>& values);

}  // namespace innkeep::ui
