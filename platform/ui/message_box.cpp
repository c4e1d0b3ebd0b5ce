// Message boxes: a box window on the desktop and a modal loop until its answer comes back.
#include <innkeep/codepage.h>
#include <innkeep/entry_guard.h>
#include <innkeep/message_box.h>
#include <innkeep/message_queue.h>
#include <innkeep/win32_error.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "desktop_connection.h"
#include "json_object_text.h"
#include "modal_loop.h"
#include "thread_queue.h"

namespace innkeep::ui {
namespace {

using nlohmann::json;

struct Button {
  int result;
  const char* text;
};

// The buttons of each button set, left to right, and what its title bar's close box answers
// (0: the box has no close box, as a person must choose).
struct ButtonSet {
  std::vector<Button> buttons;
  int close;
};

const ButtonSet* button_set(UINT type) {
  static const ButtonSet sets[] = {
      {{{IDOK, "OK"}}, IDOK},
      {{{IDOK, "OK"}, {IDCANCEL, "Cancel"}}, IDCANCEL},
      {{{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}}, 0},
      {{{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}}, IDCANCEL},
      {{{IDYES, "&Yes"}, {IDNO, "&No"}}, 0},
      {{{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}}, IDCANCEL},
  };
  UINT index = type & MB_TYPEMASK;
  return index < std::size(sets) ? &sets[index] : nullptr;
}

const char* icon_name(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return "error";
    case MB_ICONQUESTION: return "question";
    case MB_ICONWARNING: return "warning";
    case MB_ICONINFORMATION: return "information";
    default: return "";
  }
}

class MessageBoxWindow : public DesktopWindow {
 public:
  // -1 while unanswered, 0 when the desktop went away.
  std::atomic<int> result{-1};

  void desktop_event(const json& message) override {
    if (message.value("op", "") != "answer") return;
    int answer = message.value("result", 0);
    finish(answer > 0 ? answer : 0);
  }
  void desktop_lost() override { finish(0); }

 private:
  void finish(int value) {
    int pending = -1;
    if (!result.compare_exchange_strong(pending, value)) return;
    // An empty work item is enough to wake the modal loop, which then sees the result.
    post_work(thread, [] {});
  }
};

// The desktop's connection, or null (last error ERROR_NOT_READY) when it cannot be reached.
std::shared_ptr<DesktopConnection> reach_desktop(const std::string& caption) {
  try {
    return DesktopConnection::get();
  } catch (const std::bad_alloc&) {
    throw;  // not the desktop's fault: the entry's guard reports it
  } catch (const std::exception& error) {
    std::fprintf(stderr, "innkeep: cannot show the message box \"%s\": %s\n", caption.c_str(), error.what());
    SetLastError(ERROR_NOT_READY);
    return nullptr;
  }
}

// Shows the box as `description` says and pumps until it is answered: its answer, 0 when the
// desktop could not show it or went away. The box is in the window table and known to the
// connection only meanwhile, however the call ends.
int ask(DesktopConnection& desktop, const std::shared_ptr<MessageBoxWindow>& box, JsonObjectText description) {
  struct Asking {
    DesktopConnection& desktop;
    HWND handle;
    ~Asking() {
      desktop.detach(handle);
      remove_window(handle);
    }
  } asking{desktop, add_window(box)};
  std::string text = description.number("window", wire_handle(asking.handle)).done();
  desktop.attach(box);
  if (!desktop.send(text)) return 0;
  run_modal_loop([&] { return box->result.load() >= 0; });
  return box->result.load();
}

int show_box(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  const ButtonSet* set = button_set(type);
  if (set == nullptr) {
    SetLastError(ERROR_INVALID_MSGBOX_STYLE);
    return 0;
  }
  if (owner != nullptr && !find_window(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  ensure_thread_queue();
  auto box = std::make_shared<MessageBoxWindow>();
  box->thread = current_thread();
  box->parent = owner;
  box->set_text(caption);
  auto desktop = reach_desktop(caption);
  if (!desktop) return 0;
  std::vector<std::string> buttons;
  buttons.reserve(set->buttons.size());
  for (const Button& button : set->buttons)
    buttons.push_back(JsonObjectText().number("id", button.result).text("text", button.text).done());
  size_t default_index = ((type & MB_DEFMASK) >> 8) < set->buttons.size() ? (type & MB_DEFMASK) >> 8 : 0;
  JsonObjectText description;
  description.text("op", "create")
      .text("kind", "box")
      .text("caption", caption)
      .text("text", text)
      .text("icon", icon_name(type))
      .flag("visible", true)
      .json("buttons", json_array(buttons))
      .number("default", set->buttons[default_index].result);
  if (owner)
    description.number("owner", wire_handle(owner));
  else
    description.null("owner");
  if (set->close)
    description.number("close", set->close);
  else
    description.null("close");
  int result = ask(*desktop, box, std::move(description));
  if (result == 0) {
    SetLastError(ERROR_NOT_READY);
    return 0;
  }
  desktop->send(JsonObjectText().text("op", "destroy").number("window", wire_handle(box->handle)).done());
  return result;
}

}  // namespace
}  // namespace innkeep::ui

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  return innkeep::guarded_value<int>(0, ERROR_INTERNAL_ERROR, [&] {
    // The ANSI code page is UTF-8, the desktop's own encoding.
    return innkeep::ui::show_box(owner, text ? text : "", caption ? caption : "Error", type);
  });
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  return innkeep::guarded_value<int>(0, ERROR_INTERNAL_ERROR, [&] {
    return innkeep::ui::show_box(owner, text ? innkeep::to_utf8(text) : "",
                                 caption ? innkeep::to_utf8(caption) : "Error", type);
  });
}
