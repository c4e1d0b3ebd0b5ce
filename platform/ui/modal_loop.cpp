#include "modal_loop.h"

#include <innkeep/message_queue.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "thread_queue.h"

namespace innkeep::ui {

namespace {

// Waits for the queue or, when `fd` is not -1, for `fd`; true when `fd` is ready.
bool wait_queue_or(ThreadQueue& queue, int fd, int timeout) {
  pollfd entry{fd, POLLIN, 0};
  queue.poll(std::span<pollfd>(&entry, fd < 0 ? 0 : 1), timeout);
  return fd >= 0 && entry.revents != 0;
}

// When a wait of `timeout` milliseconds (negative: no limit) ends.
class Deadline {
 public:
  explicit Deadline(int timeout)
      : infinite_(timeout < 0), end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout)) {}
  bool passed() const { return !infinite_ && std::chrono::steady_clock::now() >= end_; }
  // For poll(): what is left, rounded up, or -1.
  int left() const {
    if (infinite_) return -1;
    auto rest = std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(rest.count(), 0));
  }

 private:
  bool infinite_;
  std::chrono::steady_clock::time_point end_;
};

// The loop the waits share: `done` is asked before each message, `fd` watched while idle. False
// when `timeout` milliseconds (negative: no limit) passed first.
bool pump(const std::function<bool()>& done, bool take_input, int fd, int timeout) {
  auto& queue = current_queue();
  Deadline deadline(timeout);
  std::optional<int> quit;
  bool ended = true;
  while (!done()) {
    auto message = queue.peek(nullptr, 0, 0, true, take_input);
    if (!message) {
      if (deadline.passed()) {
        ended = false;
        break;
      }
      if (wait_queue_or(queue, fd, deadline.left())) break;
      continue;
    }
    if (message->message == WM_QUIT) {
      quit = static_cast<int>(message->wParam);
      continue;
    }
    TranslateMessage(&*message);
    DispatchMessageA(&*message);
    if (fd >= 0 && wait_queue_or(queue, fd, 0)) break;
  }
  if (quit) PostQuitMessage(*quit);
  return ended;
}

}  // namespace

void pump_until(const std::function<bool()>& done, bool take_input) { pump(done, take_input, -1, -1); }

bool pump_until(const std::function<bool()>& done, bool take_input, int timeout) {
  return pump(done, take_input, -1, timeout);
}

void pump_until_readable(int fd, const std::function<bool()>& done) { pump(done, false, fd, -1); }

}  // namespace innkeep::ui
