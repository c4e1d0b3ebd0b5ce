#pragma once
// One thread's message queue: posted messages in order, a pending quit, work items, and an
// eventfd that a post from any thread or process-side reader writes once to wake the owner.
#include <innkeep/message_queue.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace innkeep::ui {

// A thread message whose lParam names a work item of the receiving queue. Private to the
// platform: its value lies in the system range no public message uses.
constexpr UINT WM_INNKEEP_WORK = 0x03F0;

class ThreadQueue {
 public:
  explicit ThreadQueue(DWORD thread);
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  DWORD thread() const { return thread_; }
  void post(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void post_work(std::function<void()> work);
  void post_quit(int exit_code);
  // The first message that passes the filter (see GetMessageA), or nothing.
  std::optional<MSG> peek(HWND window, UINT first, UINT last, bool remove);
  // The work item a WM_INNKEEP_WORK message names, taken out of the queue; empty if unknown.
  std::function<void()> take_work(LPARAM ticket);
  // A posted message or a quit is waiting.
  bool has_message();
  // Readable while a post may have arrived since the last drain().
  int wake_fd() const { return wake_fd_; }
  void drain();
  // Blocks until a post arrives or `milliseconds` pass (negative: no limit); false on time-out.
  bool wait(int milliseconds);

 private:
  const DWORD thread_;
  const int wake_fd_;
  std::mutex mutex_;
  std::deque<MSG> messages_;
  std::optional<int> quit_;
  std::map<uint64_t, std::function<void()>> work_;
  uint64_t next_ticket_ = 1;

  void wake();
};

// The calling thread's queue, made on first use.
ThreadQueue& current_queue();
// Another thread's queue, or null when it has none.
std::shared_ptr<ThreadQueue> find_queue(DWORD thread);
DWORD current_thread();

}  // namespace innkeep::ui
