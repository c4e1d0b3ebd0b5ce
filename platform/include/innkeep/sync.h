#pragma once
// Kernel handles, events and waits. The waits here sleep on a futex; every waitable object (an
// event, a thread) also offers a file descriptor that is readable while it is signalled, so a
// thread can wait on its message queue and on kernel objects in one poll().
#include "security_attributes.h"
#include "types.h"

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_ABANDONED = 0x00000080;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Manual-reset events stay signalled until ResetEvent; auto-reset events release exactly one
// waiter per SetEvent. Named events are refused (ERROR_NOT_SUPPORTED): nothing here is shared
// between processes by name. The security attributes are accepted and ignored.
PLATFORM_C HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCSTR name);
PLATFORM_C BOOL SetEvent(HANDLE event);
PLATFORM_C BOOL ResetEvent(HANDLE event);

// WAIT_OBJECT_0 when the object was signalled (an auto-reset event is then reset), WAIT_TIMEOUT,
// or WAIT_FAILED with the last error set (ERROR_INVALID_HANDLE for a closed or unknown handle).
PLATFORM_C DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Wait for any (WAIT_OBJECT_0 + the lowest signalled index) or for all at once. At most
// MAXIMUM_WAIT_OBJECTS handles; a handle given twice to a wait for all is ERROR_INVALID_PARAMETER.
PLATFORM_C DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);

// Closes an event or thread handle. A handle is never valid again once closed, even when its
// slot is reused: the call then fails with ERROR_INVALID_HANDLE. Closing a thread's handle does
// not stop the thread.
PLATFORM_C BOOL CloseHandle(HANDLE handle);

namespace innkeep {
// A descriptor that is readable while the object is signalled, for poll(); -1 with the last
// error ERROR_INVALID_HANDLE for a bad handle, ERROR_NOT_ENOUGH_MEMORY when no descriptor can be
// made. It is made on the first call and stays valid while the handle is open. Readable only
// means "maybe": for an auto-reset event call try_acquire, which may lose to another waiter.
PLATFORM_API int wait_fd(HANDLE handle);
// Takes the object's signal if it is signalled (resetting an auto-reset event) in one atomic
// step; false when it is not signalled or the handle is bad.
PLATFORM_API bool try_acquire(HANDLE handle);
}  // namespace innkeep
