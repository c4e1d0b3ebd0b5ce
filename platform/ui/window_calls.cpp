// The window calls every kind of window answers: texts, visibility, parent, destruction.
#include <innkeep/entry_guard.h>
#include <innkeep/win32_error.h>
#include <innkeep/window.h>

#include "thread_queue.h"
#include "window_table.h"

using innkeep::guarded_value;
using innkeep::ui::find_window;

namespace {

std::shared_ptr<innkeep::ui::Window> existing(HWND handle) {
  auto window = find_window(handle);
  if (!window) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return window;
}

// Makes a change the desktop is told of; when telling fails, `undo` puts the window back as it
// was, so that it never differs from what the desktop shows.
template <class Change, class Undo, class Tell>
void change_and_tell(Change change, Undo undo, Tell tell) {
  change();
  try {
    tell();
  } catch (...) {
    undo();
    throw;
  }
}

}  // namespace

BOOL IsWindow(HWND window) {
  return guarded_value<BOOL>(FALSE, ERROR_INTERNAL_ERROR, [&] { return find_window(window) != nullptr; });
}

// Returns whether the window was visible; a failure leaves it as it was.
BOOL ShowWindow(HWND handle, int command) {
  return guarded_value<BOOL>(FALSE, ERROR_INTERNAL_ERROR, [&] {
    auto window = existing(handle);
    if (!window) return FALSE;
    bool was_visible = window->visible();
    bool show = command != SW_HIDE;
    if (show != was_visible) {
      change_and_tell([&] { window->set_visible(show); }, [&] { window->set_visible(was_visible); },
                      [&] { window->visibility_changed(); });
    }
    return was_visible ? TRUE : FALSE;
  });
}

BOOL DestroyWindow(HWND handle) {
  return guarded_value<BOOL>(FALSE, ERROR_INTERNAL_ERROR, [&] {
    auto window = existing(handle);
    if (!window) return FALSE;
    if (window->thread != innkeep::ui::current_thread()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    window->destroy();
    return TRUE;
  });
}

int GetWindowTextLengthA(HWND handle) {
  return guarded_value<int>(0, ERROR_INTERNAL_ERROR, [&] {
    auto window = existing(handle);
    return window ? static_cast<int>(window->text_length()) : 0;
  });
}

int GetWindowTextA(HWND handle, LPSTR buffer, int capacity) {
  if (buffer != nullptr && capacity > 0) buffer[0] = '\0';  // what a failure leaves
  return guarded_value<int>(0, ERROR_INTERNAL_ERROR, [&] {
    auto window = existing(handle);
    return window ? window->copy_text(buffer, capacity) : 0;
  });
}

// A failure leaves the old text.
BOOL SetWindowTextA(HWND handle, LPCSTR text) {
  return guarded_value<BOOL>(FALSE, ERROR_INTERNAL_ERROR, [&] {
    auto window = existing(handle);
    if (!window) return FALSE;
    std::string old = window->text();
    std::string next = text ? text : "";
    change_and_tell([&] { window->set_text(std::move(next)); }, [&] { window->set_text(std::move(old)); },
                    [&] { window->text_changed(); });
    return TRUE;
  });
}

HWND GetParent(HWND handle) {
  return guarded_value<HWND>(nullptr, ERROR_INTERNAL_ERROR, [&]() -> HWND {
    auto window = existing(handle);
    return window ? window->parent : nullptr;
  });
}
