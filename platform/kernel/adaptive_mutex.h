#pragma once
// A mutex for critical sections of a few instructions that two threads handing work back and
// forth take in turn: a contended lock spins briefly before it sleeps, since the holder is about
// to leave and a sleep and wake-up cost far more than the section itself.
#include <mutex>

#include "cpu_relax.h"

namespace innkeep::kernel {

class AdaptiveMutex {
 public:
  void lock() {
    for (int i = 0; i < kSpins; ++i) {
      if (mutex_.try_lock()) return;
      cpu_relax();
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  static constexpr int kSpins = 100;
  std::mutex mutex_;
};

}  // namespace innkeep::kernel
