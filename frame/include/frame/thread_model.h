#pragma once
// Reference-count policies: plain counts for objects that live on one apartment thread,
// interlocked counts for objects any thread may call.
#include <innkeep/types.h>

#include <atomic>

namespace frame {

struct SingleThreaded {
  static ULONG increment(ULONG& count) { return ++count; }
  static ULONG decrement(ULONG& count) { return --count; }
};

struct MultiThreaded {
  static ULONG increment(ULONG& count) { return std::atomic_ref<ULONG>(count).fetch_add(1) + 1; }
  static ULONG decrement(ULONG& count) { return std::atomic_ref<ULONG>(count).fetch_sub(1) - 1; }
};

}  // namespace frame
