// Waiting on the calling thread's queue together with kernel objects, in one poll().
#include <innkeep/entry_guard.h>
#include <innkeep/failure.h>
#include <innkeep/message_queue.h>
#include <innkeep/sync.h>
#include <innkeep/win32_error.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "thread_queue.h"

namespace innkeep {

// Returns the index of the event acquired, or events.size() when a message waits: with three
// events, 0 to 2 name an event and 3 the queue. Events are tried first and in order, so the lowest
// index wins.
DWORD wait_for_queue_or(std::span<const HANDLE> events, DWORD milliseconds) {
  auto& queue = ui::current_queue();
  std::vector<pollfd> fds;
  for (HANDLE event : events) {
    int fd = wait_fd(event);
    if (fd < 0)
      throw Failure(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), "a handle to wait on is not an open event or thread");
    fds.push_back(pollfd{fd, POLLIN, 0});
  }

  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    for (size_t i = 0; i < events.size(); ++i) {
      // The poll below only hints at readiness; acquiring decides. If another thread took the
      // event first, the loop waits again.
      if (try_acquire(events[i])) return static_cast<DWORD>(i);
    }
    if (queue.has_message()) return static_cast<DWORD>(events.size());
    int timeout = -1;
    if (milliseconds != INFINITE) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
      // Checked after the events and the queue, so a wait of 0 ms still tries both once.
      if (left <= 0) return WAIT_TIMEOUT;
      timeout = static_cast<int>(left);
    }
    queue.poll(fds, timeout);
  }
}

}  // namespace innkeep

// The unnamed last parameter is ignored: any queued message or pending quit ends the wait,
// including one that was there before the call.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds, DWORD) {
  return innkeep::guarded_value<DWORD>(WAIT_FAILED, ERROR_INVALID_FUNCTION, [&]() -> DWORD {
    if (wait_all) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return WAIT_FAILED;
    }
    // Null handles are accepted with a count of 0, which waits for the queue alone.
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    return innkeep::wait_for_queue_or(std::span<const HANDLE>(handles, count), milliseconds);
  });
}
