#pragma once
// A flag that threads of any apartment wait on, each on its own message queue: an STA's thread
// serves its incoming calls and posted messages meanwhile, as it does while it waits on a call,
// and the watched connections of every waiting thread are read, so a reply one of them carries
// can set it.
#include <innkeep/internal/queue_signal.h>
#include <innkeep/sync.h>

#include <mutex>
#include <vector>

namespace innkeep::com {

class PLATFORM_API WaitableFlag {
 public:
  // From any thread: every waiter returns.
  void set();
  void clear();
  bool is_set() const;
  // True once set; false when `milliseconds` (INFINITE: no limit) passed first.
  bool wait(DWORD milliseconds);

 private:
  mutable std::mutex mutex_;
  bool set_ = false;
  std::vector<QueueSignal*> waiters_;
};

}  // namespace innkeep::com
