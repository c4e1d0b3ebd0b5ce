#include <frame/message_loop.h>

#include <innkeep/message_queue.h>

namespace frame {

void run_message_loop(MessageLoop loop) {
  MSG message;
  // 0 is WM_QUIT; -1, a bad filter, cannot come with a null window.
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (loop == MessageLoop::translate_keys) TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace frame
