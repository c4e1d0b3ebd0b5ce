/*
 * Keeps the windows of the connected processes in one map and carries traffic both ways: receive()
 * applies what a process reports, while click, close, type and answer find a window and send its
 * process a message. One mutex guards the map, the version and the stop flag; the public methods
 * take it, and the private helpers rely on it being held already. Ids only grow, so walking the
 * map backwards meets the newest window first. Changes to the map go through bump(), which wakes
 * the threads in wait_change.
 */
#include "window_store.h"

#include <algorithm>
#include <cctype>

#include <innkeep/case_fold.h>
#include <innkeep/desktop_protocol.h>

namespace innkeep::desktop {
namespace {

using nlohmann::json;

// Button texts compare without case and without their mnemonic ampersand.
std::string plain(const std::string& text) {
  // Every ampersand goes, doubled ones too: "&Yes" becomes "yes". Callers pass both sides of a
  // comparison through here.
  std::string result;
  for (char c : text) {
    if (c != '&') result.push_back(innkeep::ascii_lower(c));
  }
  return result;
}

// At most 18 characters always fit a long long, so stoll cannot overflow. A lone "-", "+5" or " 5"
// is no number and is left to be matched as text.
std::optional<long long> number(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  size_t start = text[0] == '-' ? 1 : 0;
  if (start == text.size() || !std::all_of(text.begin() + static_cast<long>(start), text.end(), ::isdigit))
    return std::nullopt;
  return std::stoll(text);
}

// The answer words of a box and the results they stand for.
std::optional<int> answer_result(const std::string& word) {
  static const std::map<std::string, int> words{{"ok", 1},     {"cancel", 2}, {"abort", 3}, {"retry", 4},
                                                {"ignore", 5}, {"yes", 6},    {"no", 7}};
  auto it = words.find(plain(word));
  if (it == words.end()) return std::nullopt;
  return it->second;
}

}  // namespace

Process::Process(UniqueFd fd, pid_t pid) : connection_(std::move(fd), packet_format), pid_(pid) {}

bool Process::send(const json& message) {
  // With `replace`, bytes that are not valid UTF-8 become U+FFFD; the default handler would throw.
  return connection_.send(encode_packet(message.dump(-1, ' ', false, json::error_handler_t::replace)));
}

std::optional<std::string> Process::receive() {
  auto packet = connection_.receive();
  if (!packet) return std::nullopt;
  return std::string(packet_payload(*packet));
}

std::string Process::program() const {
  std::lock_guard lock(mutex_);
  return program_;
}

void Process::set_program(std::string program) {
  std::lock_guard lock(mutex_);
  program_ = std::move(program);
}

// Call with mutex_ held.
void WindowStore::bump() {
  ++version_;
  changed_.notify_all();
}

// Handles are told apart only within one process, so both parts must match. The pointer holds
// until the entry is erased.
WindowStore::Entry* WindowStore::entry_for(const std::shared_ptr<Process>& process, int64_t handle) {
  for (auto& [id, entry] : windows_) {
    if (entry.process == process && entry.handle == handle) return &entry;
  }
  return nullptr;
}

void WindowStore::receive(const std::shared_ptr<Process>& process, const json& message) {
  const std::string op = message["op"];
  // The name is guarded by the process's own mutex, so the store's is not needed yet.
  if (op == "hello") {
    process->set_program(message["program"]);
    return;
  }
  const int64_t handle = message["window"];
  std::lock_guard lock(mutex_);
  Entry* entry = entry_for(process, handle);
  if (op == "create") {
    if (entry != nullptr) throw ActionError(409, "the process already has window " + std::to_string(handle));
    int64_t id = next_id_++;
    json window = message;
    // The process's handle is kept in the Entry; what is shown carries the store's id instead.
    window.erase("op");
    window.erase("window");
    windows_.emplace(id, Entry{id, process, handle, std::move(window)});
    bump();
    return;
  }
  // A window the desktop already let go (an answered box) may still get late messages.
  if (entry == nullptr) return;
  // The loops below index "controls", which only a dialog has been checked to hold.
  if (message.contains("control") && entry->window["kind"] != "dialog")
    throw ActionError(400, "only a dialog has controls");
  if (op == "destroy") {
    windows_.erase(entry->id);
  } else if (op == "show" && message.contains("control")) {
    constexpr long long visible_style = 0x10000000;
    for (json& control : entry->window["controls"]) {
      if (control["id"] != message["control"]) continue;
      // A control's visibility is one bit of its style: hiding turns 0x50010000 into 0x40010000,
      // and showing sets the bit again.
      long long style = control["style"];
      control["style"] = message["visible"].get<bool>() ? (style | visible_style) : (style & ~visible_style);
    }
  } else if (op == "show") {
    entry->window["visible"] = message["visible"];
  } else if (op == "text") {
    if (!message.contains("control")) {
      // A window's new text is its caption; the "text" it was created with stays.
      entry->window["caption"] = message["text"];
    } else {
      for (json& control : entry->window["controls"]) {
        // There is no break, so controls sharing an id all change; an id that matches none changes
        // nothing.
        if (control["id"] == message["control"]) control["text"] = message["text"];
      }
    }
  }
  bump();
}

void WindowStore::forget(const std::shared_ptr<Process>& process) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const auto& item) { return item.second.process == process; });
  bump();
}

json WindowStore::describe(const Entry& entry) const {
  json window = entry.window;
  // Written after the copy, so that an "id", "pid" or "program" the process put in its own message
  // is overwritten.
  window["id"] = entry.id;
  window["pid"] = entry.process->pid();
  window["program"] = entry.process->program();
  return window;
}

json WindowStore::list() const {
  std::lock_guard lock(mutex_);
  json windows = json::array();
  for (const auto& [id, entry] : windows_) windows.push_back(describe(entry));
  return windows;
}

uint64_t WindowStore::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

uint64_t WindowStore::wait_change(uint64_t seen, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Returns at once when the version has already moved on, so a change made between two waits is
  // not missed. A result equal to `seen` means the time ran out or the store stopped.
  changed_.wait_for(lock, limit, [&] { return version_ != seen || stopped_; });
  return version_;
}

std::optional<json> WindowStore::find(const std::string& caption, const std::string& text) const {
  std::lock_guard lock(mutex_);
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    const json& window = it->second.window;
    if (window["caption"] != caption) continue;
    if (window["text"].get<std::string>().find(text) == std::string::npos) continue;
    return describe(it->second);
  }
  return std::nullopt;
}

// An id wins over a caption, but digits that are no id are still tried as one: "12" finds a window
// captioned "12" when there is no window 12. The reference is good only while the mutex is held
// and the entry exists.
WindowStore::Entry& WindowStore::resolve(const std::string& window) {
  if (auto id = number(window)) {
    auto it = windows_.find(*id);
    if (it != windows_.end()) return it->second;
  }
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if (it->second.window["caption"] == window) return it->second;
  }
  throw ActionError(404, "no window \"" + window + "\" (give its id or its caption)");
}

json WindowStore::answer_box(Entry& entry, int result) {
  // The erase below destroys `entry`, so the description, the process and the handle are copied
  // out first.
  json answered = describe(entry);
  answered["result"] = result;
  auto process = entry.process;
  int64_t handle = entry.handle;
  // The box goes at once, so a second answer cannot reach it.
  windows_.erase(entry.id);
  bump();
  process->send(json{{"op", "answer"}, {"window", handle}, {"result", result}});
  return answered;
}

json WindowStore::click(const std::string& window, const std::string& control) {
  std::lock_guard lock(mutex_);
  Entry& entry = resolve(window);
  const json& body = entry.window;
  auto id = number(control);
  // A control's own text wins over the window's commands: "Close" is the button of that name
  // where there is one, and the close box only where there is none.
  if (body["kind"] == "box") {
    for (const json& button : body["buttons"]) {
      if (plain(button["text"]) == plain(control) || (id && button["id"] == *id))
        return answer_box(entry, button["id"]);
    }
    if (plain(control) == "close") return close_box(entry);
    throw ActionError(404, "the box has no button \"" + control + "\"");
  }
  const json* found = nullptr;
  for (const json& item : body["controls"]) {
    if (item["kind"] != "button") continue;
    // A numeric `control` is compared with ids only, never with texts, unlike in a box, where
    // either may match. The first match wins.
    if ((id && item["id"] == *id) || (!id && plain(item["text"]) == plain(control))) found = &item;
    if (found) break;
  }
  if (found == nullptr && plain(control) == "close") return close_box(entry);
  if (found == nullptr) throw ActionError(404, "the dialog has no button \"" + control + "\"");
  // This style bit marks a disabled control. It is tested after the search, so a disabled button
  // answers 409 rather than 404.
  if (((*found)["style"].get<long long>() & 0x08000000LL) != 0) throw ActionError(409, "the button is disabled");
  return command(entry, (*found)["id"]);
}

json WindowStore::close(const std::string& window) {
  std::lock_guard lock(mutex_);
  return close_box(resolve(window));
}

// A dialog stays until its process says otherwise; a box is answered with the result its "close"
// holds, and is gone.
json WindowStore::close_box(Entry& entry) {
  if (entry.window["kind"] == "dialog") return command(entry, 2);  // the close box sends IDCANCEL
  if (entry.window["close"].is_null()) throw ActionError(409, "this box has no close box: answer one of its buttons");
  return answer_box(entry, entry.window["close"]);
}

// A dialog's process hears of a press as a command.
json WindowStore::command(Entry& entry, int command_id) {
  // The window is left as it is: what the press leads to arrives later as the process's own
  // messages.
  entry.process->send(json{{"op", "command"}, {"window", entry.handle}, {"control", command_id}, {"code", 0}});
  json done = describe(entry);
  done["command"] = command_id;
  return done;
}

json WindowStore::type(const std::string& window, const std::string& control, const std::string& text) {
  std::lock_guard lock(mutex_);
  Entry& entry = resolve(window);
  auto id = number(control);
  if (entry.window["kind"] != "dialog" || !id) throw ActionError(404, "type into a dialog's edit, named by its id");
  for (json& item : entry.window["controls"]) {
    if (item["kind"] == "edit" && item["id"] == *id) {
      // The store's copy changes at once, without waiting for the process to report the new text.
      item["text"] = text;
      entry.process->send(json{{"op", "text"}, {"window", entry.handle}, {"control", *id}, {"text", text}});
      bump();
      return describe(entry);
    }
  }
  throw ActionError(404, "the dialog has no edit " + control);
}

json WindowStore::answer(const std::string& window, const std::string& word) {
  std::lock_guard lock(mutex_);
  Entry& entry = resolve(window);
  if (entry.window["kind"] != "box") throw ActionError(409, "only a message box takes an answer");
  auto result = answer_result(word);
  if (!result) throw ActionError(400, "\"" + word + "\" is not an answer (yes, no, ok, cancel, abort, retry, ignore)");
  // The word is matched by result, not by label: "yes" is 6 and picks the button with id 6
  // whatever its text. A box with only an OK button answers 409.
  for (const json& button : entry.window["buttons"]) {
    if (button["id"] == *result) return answer_box(entry, *result);
  }
  throw ActionError(409, "the box has no \"" + word + "\" button");
}

void WindowStore::stop() {
  std::lock_guard lock(mutex_);
  // Set under the mutex, so a waiter cannot check the flag and then sleep through the
  // notification. From here on wait_change no longer blocks.
  stopped_ = true;
  changed_.notify_all();
}

bool WindowStore::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

}  // namespace innkeep::desktop
