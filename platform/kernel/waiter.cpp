#include "waiter.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "cpu_relax.h"

namespace innkeep::kernel {
namespace {

// Two threads handing work back and forth often answer within a few microseconds: a short
// spin, then a few yields, save the sleep and the wake-up's scheduling delay when they do. The
// counts are the standard library's own for its atomic waits.
constexpr int kRelaxes = 12;
constexpr int kYields = 4;

long futex(std::atomic<uint32_t>& word, int operation, uint32_t value, const timespec* end) {
  return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), operation | FUTEX_PRIVATE_FLAG, value, end, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

void Waiter::sleep(uint32_t seen, const Deadline& deadline) {
  for (int i = 0; i < kRelaxes + kYields; ++i) {
    if (word_.load(std::memory_order_acquire) != seen) return;
    if (i < kRelaxes)
      cpu_relax();
    else
      sched_yield();
  }
  // Both this exchange and wake()'s increment are full barriers: either wake() sees the waiter
  // asleep, or the futex sees the changed word and does not sleep.
  asleep_.exchange(true);
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time; EINTR and EAGAIN mean "look again".
  futex(word_, FUTEX_WAIT_BITSET, seen, deadline.infinite() ? nullptr : &deadline.end());
  asleep_.store(false, std::memory_order_relaxed);
}

void Waiter::wake() {
  word_.fetch_add(1);
  if (asleep_.load()) futex(word_, FUTEX_WAKE, 1, nullptr);
}

}  // namespace innkeep::kernel
