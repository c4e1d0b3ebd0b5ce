#pragma once
// An event on an eventfd: the descriptor's counter is nonzero exactly while the event is
// signalled, so poll() sees it readable. The signalled state itself is guarded by a mutex, so
// that taking an auto-reset event's signal is atomic across waiters.
#include <mutex>

#include "handle.h"

namespace innkeep::kernel {

class Event final : public KernelObject {
 public:
  // Throws std::system_error when no eventfd can be made.
  Event(bool manual_reset, bool signalled);
  ~Event() override;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  Event& signal() override { return *this; }

  void set();
  void reset();
  // Takes the signal if set: an auto-reset event is reset, a manual one stays set.
  bool try_acquire();
  int fd() const { return fd_; }

  // For waits on several events at once: with mutex() held, is_set() and take().
  std::mutex& mutex() { return mutex_; }
  bool is_set() const { return signalled_; }
  void take();

 private:
  const bool manual_reset_;
  const int fd_;
  std::mutex mutex_;
  bool signalled_ = false;

  void raise();
  void drain();
};

}  // namespace innkeep::kernel
