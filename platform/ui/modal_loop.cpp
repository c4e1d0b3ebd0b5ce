#include "modal_loop.h"

#include <innkeep/message_queue.h>

#include <poll.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "thread_queue.h"

namespace innkeep::ui {

namespace {

// Waits for the queue's wake-up or, when `fd` is not -1, for `fd`; true when `fd` is ready.
bool wait_queue_or(ThreadQueue& queue, int fd, int timeout) {
  pollfd entries[2] = {{queue.wake_fd(), POLLIN, 0}, {fd, POLLIN, 0}};
  nfds_t count = fd < 0 ? 1 : 2;
  for (;;) {
    int ready = ::poll(entries, count, timeout);
    if (ready >= 0) break;
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot wait on a message queue");
  }
  if (entries[0].revents != 0) queue.drain();
  return count == 2 && entries[1].revents != 0;
}

// The loop both waits share: `done` is asked before each message, `fd` watched while idle.
void pump(const std::function<bool()>& done, bool take_input, int fd) {
  auto& queue = current_queue();
  std::optional<int> quit;
  while (!done()) {
    auto message = queue.peek(nullptr, 0, 0, true, take_input);
    if (!message) {
      if (wait_queue_or(queue, fd, -1)) break;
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
}

}  // namespace

void pump_until(const std::function<bool()>& done, bool take_input) { pump(done, take_input, -1); }

void pump_until_readable(int fd, const std::function<bool()>& done) { pump(done, false, fd); }

}  // namespace innkeep::ui
