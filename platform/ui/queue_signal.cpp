/*
 * Lets a thread sleep on its own message queue until another thread raises a flag. A signal holds
 * the queue of the thread that constructed it, so the wait must run on that same thread. Setting
 * it stores the flag and wakes the queue, and the waiter checks the flag before each sleep. A wait
 * either dispatches everything but user input meanwhile or leaves messages queued.
 */
#include <innkeep/internal/queue_signal.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "modal_loop.h"
#include "thread_queue.h"

namespace innkeep {

QueueSignal::QueueSignal() : queue_(ui::shared_current_queue()) {}

QueueSignal::~QueueSignal() = default;

void QueueSignal::set() {
  // Held while waking, so that the queue outlives the wake even if the waiter has gone on.
  std::shared_ptr<ui::ThreadQueue> queue = queue_;
  // The flag is stored before the wake: a waiter woken earlier would find it unset and sleep again
  // with no second wake to come.
  set_.store(true, std::memory_order_release);
  queue->wake();
}

void wait_for(const QueueSignal& signal, WhileWaiting pumping) {
  if (pumping == WhileWaiting::serve_all_but_input) {
    ui::pump_until([&] { return signal.is_set(); }, false);
    return;
  }
  auto& queue = ui::current_queue();
  while (!signal.is_set()) queue.wait(-1);
}

bool wait_for(const QueueSignal& signal, WhileWaiting pumping, int milliseconds) {
  if (pumping == WhileWaiting::serve_all_but_input)
    return ui::pump_until([&] { return signal.is_set(); }, false, milliseconds);
  auto& queue = ui::current_queue();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!signal.is_set()) {
    // Rounded up, so 0.4 ms left sleeps for 1 ms rather than spinning on zero-length polls.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (milliseconds >= 0 && left <= 0) return false;
    queue.wait(milliseconds < 0 ? -1 : static_cast<int>(left));
  }
  return true;
}

void wait_readable(int fd, WhileWaiting pumping, const std::function<bool()>& done) {
  if (pumping == WhileWaiting::serve_all_but_input) {
    ui::pump_until_readable(fd, done);
    return;
  }
  pollfd entry{fd, POLLIN, 0};
  while (::poll(&entry, 1, -1) < 0)
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot wait on a connection");
}

}  // namespace innkeep
