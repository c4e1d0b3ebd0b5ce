#pragma once
// A signal one thread waits for on its own message queue and another sets: setting it writes
// the waiting thread's wake-up directly, so no thread stands between the two. Apartments wait on
// one for each outgoing call's reply.
#include <atomic>
#include <functional>
#include <memory>

#include "innkeep/types.h"

namespace innkeep {

namespace ui {
class ThreadQueue;
}

class PLATFORM_API QueueSignal {
 public:
  // Bound to the calling thread's queue (made now if it has none): only that thread waits on it.
  QueueSignal();
  ~QueueSignal();
  QueueSignal(const QueueSignal&) = delete;
  QueueSignal& operator=(const QueueSignal&) = delete;

  // From any thread, once or more: the waiting thread returns from its wait.
  void set();
  bool is_set() const { return set_.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<ui::ThreadQueue> queue_;
  std::atomic<bool> set_{false};
};

// How the thread pumps its queue while it waits.
enum class WhileWaiting {
  wait_only,           // nothing runs meanwhile (a thread of the multi-threaded apartment)
  serve_all_but_input  // posted messages and work items run; user input stays queued, in order
};

// Returns once `signal` is set; call only on the thread that made it.
PLATFORM_API void wait_for(const QueueSignal& signal, WhileWaiting pumping);
// The same for at most `milliseconds` (negative: no limit); false when they passed first.
PLATFORM_API bool wait_for(const QueueSignal& signal, WhileWaiting pumping, int milliseconds);

// Returns once `fd` is readable (or has hung up), or once `done()` holds after a message ran,
// pumping the calling thread's queue meanwhile as `pumping` says: a thread waits on its own
// connection's socket this way, with nothing between the socket and the thread. A call nested
// in a message may read the reply the outer wait is for: `done` says so.
PLATFORM_API void wait_readable(int fd, WhileWaiting pumping, const std::function<bool()>& done);

}  // namespace innkeep
