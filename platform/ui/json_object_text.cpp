/*
 * Builds JSON text by appending members to a string that starts as an open brace. The typed
 * setters turn their value into JSON and pass it to json(), which writes the key and then the
 * value unchecked.
 */
#include "json_object_text.h"

#include <nlohmann/json.hpp>

namespace innkeep::ui {
namespace {

// A JSON string: nlohmann escapes it, and a string value allocates nothing when it goes.
std::string quoted(std::string_view value) {
  return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void JsonObjectText::key(std::string_view key) {
  // A length of 1 is the opening brace alone, so the first member gets no comma: id 1, then text
  // OK, gives {"id":1,"text":"OK" until done() closes it.
  if (text_.size() > 1) text_ += ',';
  text_ += quoted(key);
  text_ += ':';
}

JsonObjectText& JsonObjectText::text(std::string_view key, std::string_view value) { return json(key, quoted(value)); }

JsonObjectText& JsonObjectText::number(std::string_view key, int64_t value) { return json(key, std::to_string(value)); }

JsonObjectText& JsonObjectText::flag(std::string_view key, bool value) { return json(key, value ? "true" : "false"); }

JsonObjectText& JsonObjectText::null(std::string_view key) { return json(key, "null"); }

JsonObjectText& JsonObjectText::json(std::string_view key, std::string_view value) {
  this->key(key);
  text_ += value;
  return *this;
}

// Closes a copy, so text_ stays open and can take more members.
std::string JsonObjectText::done() const { return text_ + '}'; }

std::string json_array(const std::vector<std::string>& values) {
  std::string text = "[";
  for (const std::string& value : values) {
    if (text.size() > 1) text += ',';
    text += value;
  }
  return text + ']';
}

}  // namespace innkeep::ui
