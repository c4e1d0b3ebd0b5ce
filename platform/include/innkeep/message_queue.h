#pragma once
// Thread message queues: every thread has one, made on its first use. Posted messages, window
// events from the desktop and work items (calls into the thread's apartment) arrive there, and
// run where the thread pumps: its message loop, or a message box's modal loop.
#include <functional>
#include <span>

#include "window.h"

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// Wake masks of MsgWaitForMultipleObjects; any message wakes the wait whatever the mask.
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
constexpr DWORD QS_ALLINPUT = 0x04FF;

// Fails with ERROR_INVALID_THREAD_ID when the thread has no queue (it never used one or ended).
PLATFORM_C BOOL PostThreadMessageA(DWORD thread, UINT message, WPARAM wparam, LPARAM lparam);
// Null window: a thread message to the calling thread.
PLATFORM_C BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Waits for a message for `window` (null: any of the thread's, (HWND)-1: thread messages only)
// in [first, last] (both 0: every message). 0 for WM_QUIT, -1 for a bad window, else nonzero.
PLATFORM_C BOOL GetMessageA(LPMSG message, HWND window, UINT first, UINT last);
PLATFORM_C BOOL PeekMessageA(LPMSG message, HWND window, UINT first, UINT last, UINT remove);
// Posts WM_CHAR for a key-down message of a character key; TRUE when it was a key message.
PLATFORM_C BOOL TranslateMessage(const MSG* message);
// Runs the window's procedure, or the work item a thread message carries.
PLATFORM_C LRESULT DispatchMessageA(const MSG* message);
// WM_QUIT is retrieved once every posted message before it has been.
PLATFORM_C void PostQuitMessage(int exit_code);
// WAIT_OBJECT_0 + i for handles[i] (an auto-reset event is then reset), WAIT_OBJECT_0 + count
// while the queue holds a message, WAIT_TIMEOUT, or WAIT_FAILED with the last error set. Waits
// for any one: wait_all is refused (ERROR_NOT_SUPPORTED).
PLATFORM_C DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds,
                                           DWORD wake_mask);

namespace innkeep {
// Queues `work` to run on `thread` when that thread dispatches it. False when the thread has
// no queue. The work must not throw; an escaping exception is reported on standard error.
PLATFORM_API bool post_work(DWORD thread, std::function<void()> work);
// Queues what a person did to `window` (a click, a key) on the window's thread, as input: a
// thread waiting on an outgoing call leaves it queued until the call returns. False when the
// window or its thread's queue has gone.
PLATFORM_API bool post_input(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Makes the calling thread's queue now, so that other threads can post to it at once.
PLATFORM_API void ensure_thread_queue();
// MsgWaitForMultipleObjects for C++: the index of a signalled event, events.size() while the
// calling thread's queue holds a message, or WAIT_TIMEOUT. Throws innkeep::Failure of
// ERROR_INVALID_HANDLE for a handle that cannot be waited on.
PLATFORM_API DWORD wait_for_queue_or(std::span<const HANDLE> events, DWORD milliseconds);
}  // namespace innkeep
