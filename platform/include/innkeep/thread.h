#pragma once
// Threads: a thread handle is waitable and becomes signalled when the thread ends.
#include "sync.h"

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000;

// Starts `start(parameter)` on a new thread. `stack_size` 0 takes the default. CREATE_SUSPENDED
// is refused (ERROR_NOT_SUPPORTED); STACK_SIZE_PARAM_IS_A_RESERVATION is accepted. `thread_id`
// (optional) receives the id the new thread's GetCurrentThreadId answers. An exception escaping
// `start` is reported on standard error and ends only that thread, with exit code E_UNEXPECTED.
PLATFORM_C HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                               LPVOID parameter, DWORD flags, LPDWORD thread_id);
// STILL_ACTIVE while the thread runs, then its start routine's result.
PLATFORM_C BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
// The calling thread's id: the kernel's thread id, unique among the machine's live threads and
// the same for the thread's whole life. Message queues are found by it.
PLATFORM_C DWORD GetCurrentThreadId();
PLATFORM_C void Sleep(DWORD milliseconds);
