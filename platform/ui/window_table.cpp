/*
 * Keeps the process-wide map from window handles to shared Window objects, and the members of
 * Window that work on its guarded text and visibility. add_window numbers a window and stores it;
 * lookups copy shared pointers out under the table lock, so a window that was found stays alive
 * after another thread removes it. The table's mutex covers the map and each window's own mutex
 * covers its text and visibility; no function here holds both at once.
 */
#include "window_table.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace innkeep::ui {
namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  // Handles are never reused within a process, so a stale handle never names a new window.
  uintptr_t next = 0x10000;
};
Table& table() {
  // Not deleted, so code that runs during static destruction can still use the table.
  static Table* instance = new Table;
  return *instance;
}

}  // namespace

LRESULT Window::receive(UINT, WPARAM, LPARAM) { return 0; }

void Window::destroy() {
  // children_of has released the table lock before the loop body runs, so the recursion can take
  // that non-recursive mutex again.
  for (auto& child : children_of(handle)) child->destroy();
  remove_window(handle);
}

void Window::vanish() {
  for (auto& child : children_of(handle)) child->vanish();
  remove_window(handle);
}

std::string Window::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void Window::set_text(std::string text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
}

int Window::copy_text(LPSTR buffer, int capacity) const {
  if (buffer == nullptr || capacity <= 0) return 0;
  std::lock_guard lock(mutex_);
  // One byte stays free for the NUL: "Hotel" with capacity 4 copies "Hot" and returns 3.
  size_t count = std::min(text_.size(), static_cast<size_t>(capacity - 1));
  std::memcpy(buffer, text_.data(), count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

size_t Window::text_length() const {
  std::lock_guard lock(mutex_);
  return text_.size();
}

bool Window::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

void Window::set_visible(bool visible) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
}

HWND add_window(std::shared_ptr<Window> window) {
  std::lock_guard lock(table().mutex);
  HWND handle = reinterpret_cast<HWND>(table().next);
  table().next += 4;
  window->handle = handle;
  table().windows.emplace(handle, std::move(window));
  return handle;
}

std::shared_ptr<Window> find_window(HWND handle) {
  std::lock_guard lock(table().mutex);
  auto it = table().windows.find(handle);
  return it == table().windows.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> children_of(HWND parent) {
  std::vector<std::shared_ptr<Window>> children;
  std::lock_guard lock(table().mutex);
  for (auto& [handle, window] : table().windows) {
    // Matches come in the map's order, which is unspecified.
    if (window->parent == parent) children.push_back(window);
  }
  return children;
}

std::vector<std::shared_ptr<Window>> top_windows_of(DWORD thread) {
  std::vector<std::shared_ptr<Window>> windows;
  std::lock_guard lock(table().mutex);
  for (auto& [handle, window] : table().windows) {
    if (window->thread == thread && window->parent == nullptr) windows.push_back(window);
  }
  return windows;
}

void remove_window(HWND handle) {
  std::lock_guard lock(table().mutex);
  // An unknown handle is ignored.
  table().windows.erase(handle);
}

}  // namespace innkeep::ui
