#pragma once
// Every window of this process: its handle, owning thread, parent, id and text, and how it
// answers the messages dispatched to it.
#include <innkeep/window.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace innkeep::ui {

class Window {
 public:
  virtual ~Window() = default;
  HWND handle = nullptr;
  DWORD thread = 0;
  HWND parent = nullptr;
  int id = 0;
  DWORD style = 0;

  // What a dispatched message does to this window.
  virtual LRESULT receive(UINT message, WPARAM wparam, LPARAM lparam);
  // The desktop shows texts and visibility; windows it shows say so when they change.
  virtual void text_changed() {}
  virtual void visibility_changed() {}
  // DestroyWindow on the owning thread: takes the window (and its children) out of the table.
  virtual void destroy();
  // The owning thread has ended: the window goes without any message to it.
  virtual void vanish();

  std::string text() const;
  void set_text(std::string text);
  // Reading a text into a caller's buffer needs no memory. Copies at most capacity - 1 bytes and
  // a NUL; the number copied.
  int copy_text(LPSTR buffer, int capacity) const;
  size_t text_length() const;
  bool visible() const;
  void set_visible(bool visible);

 private:
  mutable std::mutex mutex_;
  std::string text_;
  bool visible_ = false;
};

// Adds the window and gives it its handle.
HWND add_window(std::shared_ptr<Window> window);
std::shared_ptr<Window> find_window(HWND handle);
std::vector<std::shared_ptr<Window>> children_of(HWND parent);
// The windows `thread` owns that have no parent.
std::vector<std::shared_ptr<Window>> top_windows_of(DWORD thread);
void remove_window(HWND handle);

}  // namespace innkeep::ui
