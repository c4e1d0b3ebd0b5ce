#include "modal_loop.h"

#include <innkeep/message_queue.h>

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
