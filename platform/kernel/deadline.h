#pragma once
// The end of a wait as the kernel's clocks see it: CLOCK_MONOTONIC, which the futex's absolute
// time-outs use, so a long wait never drifts however often it is woken early.
#include <innkeep/sync.h>
#include <time.h>

namespace innkeep::kernel {

class Deadline {
 public:
  // INFINITE never passes.
  explicit Deadline(DWORD milliseconds);

  bool infinite() const { return infinite_; }
  bool passed() const;
  // The end as an absolute CLOCK_MONOTONIC time; meaningless for an infinite wait.
  const timespec& end() const { return end_; }

 private:
  bool infinite_;
  timespec end_{};
};

}  // namespace innkeep::kernel
