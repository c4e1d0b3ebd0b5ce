#include "modal_loop.h"

#include <innkeep/message_queue.h>

#include <optional>

#include "thread_queue.h"

namespace innkeep::ui {

void pump_until(const std::function<bool()>& done, bool take_input) {
  auto& queue = current_queue();
  std::optional<int> quit;
  while (!done()) {
    auto message = queue.peek(nullptr, 0, 0, true, take_input);
    if (!message) {
      queue.wait(-1);
      continue;
    }
    if (message->message == WM_QUIT) {
      quit = static_cast<int>(message->wParam);
      continue;
    }
    TranslateMessage(&*message);
    DispatchMessageA(&*message);
  }
  if (quit) PostQuitMessage(*quit);
}

}  // namespace innkeep::ui
