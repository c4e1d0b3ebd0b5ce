#pragma once
// An event: a signalled flag under a mutex, and the waiters blocked on it (see waiter.h), woken
// by a futex each. A descriptor that poll() sees readable while the event is signalled is made
// only when someone asks for one (a wait on a thread's message queue together with events);
// from then on every change of the flag is mirrored into it.
#include <vector>

#include "adaptive_mutex.h"
#include "handle.h"

namespace innkeep::kernel {

class Waiter;

class Event final : public KernelObject {
 public:
  Event(bool manual_reset, bool signalled) : manual_reset_(manual_reset), signalled_(signalled) {}
  ~Event() override;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  Event& signal() override { return *this; }

  // Wakes every registered waiter: each tries to take the signal, and an auto-reset event's
  // goes to the first one that does.
  void set();
  void reset();
  // Takes the signal if set: an auto-reset event is reset, a manual one stays set.
  bool try_acquire();
  // The eventfd, made on first use and kept while the event lives. Throws std::system_error
  // when no descriptor can be made.
  int fd();

  // For waits on several events at once: with mutex() held, is_set() and take().
  AdaptiveMutex& mutex() { return mutex_; }
  bool is_set() const { return signalled_; }
  void take();

  // A waiter registered once per time it is named in a wait; removed as often.
  void add(Waiter& waiter);
  void remove(Waiter& waiter);

 private:
  const bool manual_reset_;
  AdaptiveMutex mutex_;
  bool signalled_;
  std::vector<Waiter*> waiters_;
  int fd_ = -1;

  void mirror();
};

}  // namespace innkeep::kernel
