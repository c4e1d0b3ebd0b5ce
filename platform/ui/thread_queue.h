#pragma once
// One thread's message queue: posted messages in order, a pending quit, work items, and an
// eventfd that a post from any thread or process-side reader writes once to wake the owner.
// User input (what a person did to a window) is marked, so that a thread waiting on an outgoing
// call can leave it queued, in order, until the call returns.
//
// Every wait of the owner also watches the descriptors given to watch(): a connection whose calls
// are for this thread's apartment is read by this thread itself when it waits, so that no other
// thread stands between the socket and the thread that serves its calls.
#include <innkeep/message_queue.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <poll.h>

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
  void post_input(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void post_work(std::function<void()> work);
  void post_quit(int exit_code);
  // Wakes the owner without posting anything, so that it checks again what it waits for.
  void wake();
  // The first message that passes the filter (see GetMessageA), or nothing. Without
  // `take_input`, user input is passed over and stays where it is.
  std::optional<MSG> peek(HWND window, UINT first, UINT last, bool remove, bool take_input = true);
  // The work item a WM_INNKEEP_WORK message names, taken out of the queue; empty if unknown.
  std::function<void()> take_work(LPARAM ticket);
  // A posted message or a quit is waiting.
  bool has_message();
  // Readable while a post may have arrived since the last drain().
  int wake_fd() const { return wake_fd_; }
  void drain();
  // Blocks until a post arrives (or a watched descriptor is read) or `milliseconds` pass
  // (negative: no limit); false on time-out.
  bool wait(int milliseconds);
  // One wait on the queue's wake-up, the watched descriptors and `extra` (whose revents it sets):
  // drains the wake-up and runs the handlers of watched descriptors that are readable. Returns
  // whether anything was ready.
  bool poll(std::span<pollfd> extra, int milliseconds);

  // From any thread: the owner's waits watch `fd` from now on and run `readable` on the owner's
  // thread when it is readable (or has hung up). `readable` takes what is there without
  // blocking; what it posts to this queue ends the wait.
  void watch(int fd, std::function<void()> readable);
  // From any thread: `fd` is watched no more (its handler may still be running on the owner's).
  void unwatch(int fd);

 private:
  const DWORD thread_;
  const int wake_fd_;
  std::mutex mutex_;
  struct Entry {
    MSG message;
    bool input;
  };
  std::deque<Entry> messages_;
  std::optional<int> quit_;
  std::map<uint64_t, std::function<void()>> work_;
  uint64_t next_ticket_ = 1;
  struct Watched {
    int fd;
    std::function<void()> readable;
  };
  // Replaced, never changed, so that a wait holds a snapshot while handlers change it.
  std::shared_ptr<const std::vector<Watched>> watched_ = std::make_shared<std::vector<Watched>>();

  void push(HWND window, UINT message, WPARAM wparam, LPARAM lparam, bool input);
};

// The calling thread's queue, made on first use.
ThreadQueue& current_queue();
// The same, shared: for whoever must reach it from another thread while it waits.
std::shared_ptr<ThreadQueue> shared_current_queue();
// Another thread's queue, or null when it has none.
std::shared_ptr<ThreadQueue> find_queue(DWORD thread);
DWORD current_thread();

}  // namespace innkeep::ui
