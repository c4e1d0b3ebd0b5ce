// The public message-queue calls, on the calling thread's ThreadQueue.
#include <innkeep/entry_guard.h>
#include <innkeep/message_queue.h>
#include <innkeep/win32_error.h>

#include <cstdio>
#include <exception>

#include "thread_queue.h"
#include "window_table.h"

using innkeep::guarded_value;
using innkeep::ui::current_queue;
using innkeep::ui::find_queue;
using innkeep::ui::find_window;

namespace {

// A null window lets messages for every window through and -1 those without one; for other handles
// the window must still exist when the call is made.
bool valid_filter(HWND window) {
  return window == nullptr || window == reinterpret_cast<HWND>(-1) || find_window(window) != nullptr;
}

// The item leaves the queue before it runs, so a ticket dispatched twice finds an empty function
// the second time and does nothing. Exceptions stop here, so one failing item does not end the
// loop that dispatched it.
void run_work(LPARAM ticket) {
  std::function<void()> work = current_queue().take_work(ticket);
  if (!work) return;
  try {
    work();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "innkeep: a work item failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "innkeep: a work item failed with an unknown exception\n");
  }
}

}  // namespace

// A thread can always post to itself, as current_queue() makes its queue on first use. Another
// thread must already have one, since find_queue() makes none.
BOOL PostThreadMessageA(DWORD thread, UINT message, WPARAM wparam, LPARAM lparam) {
  return guarded_value<BOOL>(FALSE, ERROR_INTERNAL_ERROR, [&]() -> BOOL {
    if (thread == innkeep::ui::current_thread()) {
      current_queue().post(nullptr, message, wparam, lparam);
      return TRUE;
    }
    auto queue = find_queue(thread);
    if (!queue) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    queue->post(nullptr, message, wparam, lparam);
    return TRUE;
  });
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return guarded_value<BOOL>(FALSE, ERROR_INTERNAL_ERROR, [&]() -> BOOL {
    if (window == nullptr) {
      current_queue().post(nullptr, message, wparam, lparam);
      return TRUE;
    }
    // The message goes to the thread the window belongs to, whichever thread posts it. A missing
    // window and an owner without a queue give the same error.
    auto target = find_window(window);
    auto queue = target ? find_queue(target->thread) : nullptr;
    if (!queue) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    queue->post(window, message, wparam, lparam);
    return TRUE;
  });
}

BOOL PeekMessageA(LPMSG message, HWND window, UINT first, UINT last, UINT remove) {
  return guarded_value<BOOL>(FALSE, ERROR_INTERNAL_ERROR, [&]() -> BOOL {
    if (message == nullptr || !valid_filter(window)) {
      SetLastError(message == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    auto& queue = current_queue();
    // Looking comes first, so a message already queued is returned without a poll. The second look
    // runs only when the zero-time poll found something ready, which may have posted a message.
    auto found = queue.peek(window, first, last, (remove & PM_REMOVE) != 0);
    // A thread that only peeks still reads the connections it watches.
    if (!found && queue.poll({}, 0)) found = queue.peek(window, first, last, (remove & PM_REMOVE) != 0);
    if (!found) return FALSE;
    *message = *found;
    return TRUE;
  });
}

// Returns -1 on failure, which also counts as true: a caller's loop has to test for a result above
// 0, not merely for non-zero.
BOOL GetMessageA(LPMSG message, HWND window, UINT first, UINT last) {
  return guarded_value<BOOL>(-1, ERROR_INTERNAL_ERROR, [&]() -> BOOL {
    if (message == nullptr || !valid_filter(window)) {
      SetLastError(message == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
    auto& queue = current_queue();
    for (;;) {
      if (auto found = queue.peek(window, first, last, true)) {
        *message = *found;
        return message->message == WM_QUIT ? FALSE : TRUE;
      }
      // A wake-up says only that something happened, perhaps a message the filter rejects, so the
      // loop looks again. A post landing between the look and this wait is not lost: its eventfd
      // write ends the wait at once.
      queue.wait(-1);
    }
  });
}

BOOL TranslateMessage(const MSG* message) {
  return guarded_value<BOOL>(FALSE, ERROR_INTERNAL_ERROR, [&]() -> BOOL {
    if (message == nullptr) return FALSE;
    bool key_down = message->message == WM_KEYDOWN || message->message == WM_SYSKEYDOWN;
    if (!key_down && message->message != WM_KEYUP && message->message != WM_SYSKEYUP) return FALSE;
    if (!key_down) return TRUE;
    WPARAM key = message->wParam;
    WPARAM character = 0;
    // These keys have codes equal to their characters: VK_RETURN, 13, types character 13. A letter
    // is shifted, so 'Q' gives 81 - 65 + 97 = 113, 'q'. Other keys leave 0 and post nothing, yet
    // the call still returns TRUE.
    if ((key >= '0' && key <= '9') || key == VK_SPACE || key == VK_BACK || key == VK_TAB || key == VK_RETURN ||
        key == VK_ESCAPE) {
      character = key;
    } else if (key >= 'A' && key <= 'Z') {
      // Without a keyboard state, a letter key types its lower-case letter.
      character = key - 'A' + 'a';
    }
    if (character != 0) {
      UINT char_message = message->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
      // The character goes to the end of the queue, behind messages already waiting, and is not
      // marked as user input.
      current_queue().post(message->hwnd, char_message, character, message->lParam);
    }
    return TRUE;
  });
}

LRESULT DispatchMessageA(const MSG* message) {
  return guarded_value<LRESULT>(0, ERROR_INTERNAL_ERROR, [&]() -> LRESULT {
    if (message == nullptr) return 0;
    if (message->hwnd == nullptr) {
      // With no window to receive them, thread messages other than work items are dropped here.
      if (message->message == innkeep::ui::WM_INNKEEP_WORK) run_work(message->lParam);
      return 0;
    }
    // The window may have been destroyed since the message was posted, so it is looked up again.
    auto target = find_window(message->hwnd);
    if (!target) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    return target->receive(message->message, message->wParam, message->lParam);
  });
}

void PostQuitMessage(int exit_code) {
  innkeep::guarded_void(ERROR_INTERNAL_ERROR, [&] { current_queue().post_quit(exit_code); });
}

namespace innkeep {

// False means the thread has no queue; the work is then discarded without running.
bool post_work(DWORD thread, std::function<void()> work) {
  auto queue = find_queue(thread);
  if (!queue) return false;
  queue->post_work(std::move(work));
  return true;
}

bool post_input(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto target = find_window(window);
  auto queue = target ? find_queue(target->thread) : nullptr;
  if (!queue) return false;
  queue->post_input(window, message, wparam, lparam);
  return true;
}

// A thread that others will post to calls this first, because their lookups fail until its queue
// exists.
void ensure_thread_queue() { current_queue(); }

}  // namespace innkeep
