/*
 * Runs submitted tasks on threads that are started on demand up to a limit and end after an idle
 * timeout. submit() queues a task, then starts a thread or wakes an idle one. A thread that ends
 * moves its own handle from live_ to ended_, where the next submit() or the shutdown collects it.
 * mutex_ guards the queue, the counts and both sets of threads, while tasks and joins run outside
 * it.
 */
#include <innkeep/internal/worker_pool.h>

#include <cstdio>
#include <exception>

namespace innkeep {
namespace {

void join_all(std::vector<std::thread>& threads) {
  for (std::thread& thread : threads) {
    // A task that shuts its own pool down cannot wait for its own thread.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

// An exception that left a thread's function would end the process, so it is reported here and the
// worker goes on.
void run_task(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "innkeep: a worker's task failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "innkeep: a worker's task failed with an unknown exception\n");
  }
}

}  // namespace

WorkerPool::WorkerPool(Limits limits, std::function<void()> on_start)
    : limits_(limits), on_start_(std::move(on_start)) {}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::submit(std::function<void()> task) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
    ended = take_ended();
    // A notified thread counts as idle until it has the lock again. With one idle thread and two
    // quick submits, the first finds 1 > 1 false and notifies, the second finds 2 > 1 and starts a
    // thread.
    if (tasks_.size() > idle_ && live_.size() < limits_.max_threads) {
      uint64_t id = next_id_++;
      // Inserted before the thread can look for itself: it takes the lock first.
      live_.emplace(id, std::thread([this, id] { run(id); }));
      threads_changed_.notify_all();
    } else {
      work_ready_.notify_one();
    }
  }
  // An ending thread still holds the mutex when it files its handle in ended_, so joining it under
  // the lock would deadlock.
  join_all(ended);
  return true;
}

void WorkerPool::run(uint64_t id) {
  if (on_start_) run_task(on_start_);
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!tasks_.empty()) {
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      run_task(task);
      task = nullptr;  // what it holds goes before the lock is taken again
      lock.lock();
      continue;
    }
    ++idle_;
    // False only if the time ran out with the queue still empty and no stop asked for.
    bool woken = work_ready_.wait_for(lock, limits_.idle_timeout, [&] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (!woken) break;
  }
  // Joined by the next submit or the shutdown; a shutdown may have taken it already.
  auto self = live_.find(id);
  if (self != live_.end()) {
    ended_.push_back(std::move(self->second));
    live_.erase(self);
  }
  threads_changed_.notify_all();
}

std::vector<std::thread> WorkerPool::take_ended() {
  std::vector<std::thread> ended;
  ended.swap(ended_);
  return ended;
}

void WorkerPool::shutdown() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
    threads = take_ended();
    for (auto& [id, thread] : live_) threads.push_back(std::move(thread));
    live_.clear();
    work_ready_.notify_all();
  }
  // Destroyed outside the lock, since what a dropped task holds may run code of its own.
  dropped.clear();
  join_all(threads);
  std::lock_guard lock(mutex_);
  threads_changed_.notify_all();
}

size_t WorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

bool WorkerPool::wait_for_threads(size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  return threads_changed_.wait_for(lock, bound, [&] { return live_.size() <= count; });
}

}  // namespace innkeep
