#pragma once
// A pool of threads that runs tasks: it grows while tasks wait and no thread is free, up to a
// bound, and a thread that stays idle for the time-out ends. The MTA serves its calls on one.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "innkeep/types.h"

namespace innkeep {

class PLATFORM_API WorkerPool {
 public:
  struct Limits {
    size_t max_threads;
    std::chrono::milliseconds idle_timeout;
  };
  // `on_start` runs first on every new thread (the MTA makes each a member).
  explicit WorkerPool(Limits limits, std::function<void()> on_start = {});
  // Shuts down.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; tasks start in the order they were queued. False once shut down. A task must
  // not throw; an escaping exception is reported on standard error.
  bool submit(std::function<void()> task);
  // Refuses further tasks, drops those not yet started, and waits for the running ones and
  // every thread to end.
  void shutdown();
  // Threads alive now.
  size_t threads() const;
  // Waits until at most `count` threads are alive; false when `bound` passes first.
  bool wait_for_threads(size_t count, std::chrono::milliseconds bound) const;

 private:
  const Limits limits_;
  const std::function<void()> on_start_;
  mutable std::mutex mutex_;
  mutable std::condition_variable work_ready_;
  mutable std::condition_variable threads_changed_;
  std::deque<std::function<void()>> tasks_;
  std::map<uint64_t, std::thread> live_;
  std::vector<std::thread> ended_;
  uint64_t next_id_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;

  void run(uint64_t id);
  std::vector<std::thread> take_ended();
};

}  // namespace innkeep
