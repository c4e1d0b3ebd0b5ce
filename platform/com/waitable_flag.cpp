/*
 * Each waiting thread lists a signal on its own stack, and set() wakes those listed; mutex_ guards
 * both the flag and the list.
 */
#include "waitable_flag.h"

#include <innkeep/apartment.h>

#include <algorithm>

namespace innkeep::com {

void WaitableFlag::set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  for (QueueSignal* waiter : waiters_) waiter->set();
}

void WaitableFlag::clear() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool WaitableFlag::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool WaitableFlag::wait(DWORD milliseconds) {
  QueueSignal signal;
  {
    // Checking and listing under one lock leaves no gap in which a set() could be missed.
    std::lock_guard lock(mutex_);
    if (set_) return true;
    waiters_.push_back(&signal);
  }
  WhileWaiting pumping = current_apartment() == ApartmentKind::single_threaded ? WhileWaiting::serve_all_but_input
                                                                               : WhileWaiting::wait_only;
  // INFINITE becomes -1; 3000000000 is cut to 2147483647.
  wait_for(signal, pumping, milliseconds == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(milliseconds, INT32_MAX)));
  std::lock_guard lock(mutex_);
  // Unlisted before the local signal dies.
  std::erase(waiters_, &signal);
  return set_;
}

}  // namespace innkeep::com
