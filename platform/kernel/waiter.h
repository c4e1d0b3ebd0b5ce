#pragma once
// A thread blocked in WaitForMultipleObjects. It registers itself with every event it waits on;
// each set() of one of them bumps the waiter's futex word and wakes it, so one word serves a
// wait on any number of events, for any one or for all of them.
//
// The protocol that loses no wake-up: register, read generation(), check the events, then
// sleep(generation): a set() after the read has changed the word, and the sleep returns at once.
#include <atomic>
#include <cstdint>

#include "deadline.h"

namespace innkeep::kernel {

class Waiter {
 public:
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  uint32_t generation() const { return word_.load(std::memory_order_acquire); }
  // Returns when the word no longer holds `seen`, when the deadline passes, or spuriously: the
  // caller checks its events again either way.
  void sleep(uint32_t seen, const Deadline& deadline);
  // Called by a set(), with the event's lock held, which keeps the waiter registered and alive.
  void wake();

 private:
  std::atomic<uint32_t> word_{0};
  // Whether the waiter may be in the kernel: a wake of a waiter still spinning needs no call.
  std::atomic<bool> asleep_{false};
};

}  // namespace innkeep::kernel
