/*
 * Checks a process's JSON message field by field, so that later code can index into it without
 * checks of its own. parse_process_message reads "op" first and lets it decide which fields are
 * looked at; the helpers throw ProtocolError at the first field that is absent, of the wrong type
 * or out of range. Nothing is altered or filled in: the parsed object comes back as it was sent,
 * fields nobody asked about included.
 */
#include "window_message.h"

#include <limits>
#include <set>

namespace innkeep::desktop {
namespace {

using nlohmann::json;

const json& field(const json& object, const char* name, json::value_t type, const std::string& where) {
  auto it = object.find(name);
  if (it == object.end()) throw ProtocolError(where + " lacks \"" + name + "\"");
  bool matches =
      it->type() == type || (type == json::value_t::number_integer && it->type() == json::value_t::number_unsigned);
  if (!matches) throw ProtocolError(where + ": \"" + name + "\" has the wrong type");
  return *it;
}

void integer(const json& object, const char* name, const std::string& where, long long low, long long high) {
  const json& number = field(object, name, json::value_t::number_integer, where);
  // Non-negative numbers are parsed as unsigned: one past the signed range is outside every range
  // rather than wrapping into it.
  bool wraps =
      number.is_number_unsigned() &&
      number.get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  // 18446744073709551615 comes out here as -1, which a control id's range of -65536 to 65535 would
  // let in; `wraps` is what refuses it.
  long long value = number.get<long long>();
  if (wraps || value < low || value > high)
    throw ProtocolError(where + ": \"" + name + "\" is " + number.dump() + ", outside its range");
}

void text(const json& object, const char* name, const std::string& where) {
  field(object, name, json::value_t::string, where);
}

void check_buttons(const json& window) {
  const json& buttons = field(window, "buttons", json::value_t::array, "a box");
  if (buttons.empty() || buttons.size() > 4) throw ProtocolError("a box has 1 to 4 buttons");
  for (const json& button : buttons) {
    if (!button.is_object()) throw ProtocolError("a box's button is not an object");
    integer(button, "id", "a box's button", 1, 11);
    text(button, "text", "a box's button");
  }
  integer(window, "default", "a box", 1, 11);
  // The key must be there even when its value is null, which stands for a box without a close box;
  // WindowStore::close_box reads it without looking for it first.
  auto close = window.find("close");
  if (close == window.end() || !(close->is_null() || close->is_number_integer()))
    throw ProtocolError("a box's \"close\" is neither a result nor null");
  if (!close->is_null()) integer(window, "close", "a box", 1, 11);
}

void check_controls(const json& window) {
  const char* where = "a dialog";
  for (const char* name : {"x", "y", "cx", "cy"}) integer(window, name, where, -32768, 32767);
  // Absent is fine here, but a style that is present must fit 32 unsigned bits.
  if (window.contains("style")) integer(window, "style", where, 0, 0xFFFFFFFFLL);
  const json& font = field(window, "font", json::value_t::object, where);
  text(font, "name", "a dialog's font");
  integer(font, "size", "a dialog's font", 1, 144);
  const json& controls = field(window, "controls", json::value_t::array, where);
  if (controls.size() > 1000) throw ProtocolError("a dialog has more than 1000 controls");
  static const std::set<std::string> kinds{"button", "edit", "static", "other"};
  for (const json& control : controls) {
    if (!control.is_object()) throw ProtocolError("a dialog's control is not an object");
    const char* item = "a dialog's control";
    integer(control, "id", item, -65536, 65535);
    for (const char* name : {"x", "y", "cx", "cy"}) integer(control, name, item, -32768, 32767);
    integer(control, "style", item, 0, 0xFFFFFFFFLL);
    integer(control, "exstyle", item, 0, 0xFFFFFFFFLL);
    text(control, "text", item);
    if (!kinds.count(field(control, "kind", json::value_t::string, item).get<std::string>()))
      throw ProtocolError("a dialog's control has an unknown kind");
  }
}

}  // namespace

json parse_process_message(const std::string& payload) {
  // The `false` turns parse exceptions off: broken JSON comes back as a discarded value, so it too
  // ends in a ProtocolError.
  json message = json::parse(payload, nullptr, false);
  if (message.is_discarded()) throw ProtocolError("a message is not JSON");
  if (!message.is_object()) throw ProtocolError("a message is not a JSON object");
  std::string op = field(message, "op", json::value_t::string, "a message").get<std::string>();
  // A hello speaks for the process, not for a window, so it returns before the "window" check.
  if (op == "hello") {
    text(message, "program", "hello");
    return message;
  }
  integer(message, "window", op, 1, (1LL << 53));
  if (op == "create") {
    text(message, "caption", "a window");
    text(message, "text", "a window");
    field(message, "visible", json::value_t::boolean, "a window");
    std::string kind = field(message, "kind", json::value_t::string, "a window").get<std::string>();
    if (kind == "box") {
      check_buttons(message);
    } else if (kind == "dialog") {
      check_controls(message);
    } else {
      throw ProtocolError("a window's kind is neither box nor dialog");
    }
  } else if (op == "text") {
    text(message, "text", op);
    // Without "control" the message is about the window itself, so the key may be missing.
    if (message.contains("control")) integer(message, "control", op, -65536, 65535);
  } else if (op == "show") {
    field(message, "visible", json::value_t::boolean, op);
    if (message.contains("control")) integer(message, "control", op, -65536, 65535);
  } else if (op != "destroy") {
    throw ProtocolError("unknown message \"" + op + "\"");
  }
  return message;
}

}  // namespace innkeep::desktop
