// The window calls every kind of window answers: texts, visibility, parent, destruction.
#include <innkeep/win32_error.h>
#include <innkeep/window.h>

#include <algorithm>
#include <cstring>

#include "thread_queue.h"
#include "window_table.h"

using innkeep::ui::find_window;

namespace innkeep::ui {

int copy_text(const std::string& text, LPSTR buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  size_t count = std::min(text.size(), static_cast<size_t>(capacity - 1));
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

}  // namespace innkeep::ui

namespace {

std::shared_ptr<innkeep::ui::Window> existing(HWND handle) {
  auto window = find_window(handle);
  if (!window) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return window;
}

}  // namespace

BOOL IsWindow(HWND window) { return find_window(window) != nullptr; }

BOOL ShowWindow(HWND handle, int command) {
  auto window = existing(handle);
  if (!window) return FALSE;
  bool was_visible = window->visible();
  bool show = command != SW_HIDE;
  if (show != was_visible) {
    window->set_visible(show);
    window->visibility_changed();
  }
  return was_visible ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND handle) {
  auto window = existing(handle);
  if (!window) return FALSE;
  if (window->thread != innkeep::ui::current_thread()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  window->destroy();
  return TRUE;
}

int GetWindowTextLengthA(HWND handle) {
  auto window = existing(handle);
  return window ? static_cast<int>(window->text().size()) : 0;
}

int GetWindowTextA(HWND handle, LPSTR buffer, int capacity) {
  auto window = existing(handle);
  if (!window) {
    if (buffer != nullptr && capacity > 0) buffer[0] = '\0';
    return 0;
  }
  return innkeep::ui::copy_text(window->text(), buffer, capacity);
}

BOOL SetWindowTextA(HWND handle, LPCSTR text) {
  auto window = existing(handle);
  if (!window) return FALSE;
  window->set_text(text ? text : "");
  window->text_changed();
  return TRUE;
}

HWND GetParent(HWND handle) {
  auto window = existing(handle);
  return window ? window->parent : nullptr;
}
