#pragma once
// Descriptors that a thread's waits watch besides its message queue: the object exporter hands a
// connection whose calls are for a single-threaded apartment to that apartment's thread, which
// then reads it wherever it pumps (its message loop, a modal loop, a wait on an outgoing call).
#include <functional>

#include "innkeep/types.h"

namespace innkeep {

// From any thread: `thread`'s waits watch `fd` from now on and run `readable` on `thread` when
// it is readable or has hung up. `readable` takes what is there without blocking. False when
// the thread has no message queue.
PLATFORM_API bool watch_on_thread(DWORD thread, int fd, std::function<void()> readable);
// The same for the calling thread, whose queue is made now if it has none.
PLATFORM_API void watch_on_this_thread(int fd, std::function<void()> readable);
// From any thread: `fd` is watched no more.
PLATFORM_API void unwatch_on_thread(DWORD thread, int fd);

}  // namespace innkeep
