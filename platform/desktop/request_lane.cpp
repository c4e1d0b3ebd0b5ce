/*
 * Worker threads take requests from one queue and run `serve_` on each outside the lock. The mutex
 * guards the queue, the idle count, the set of connections being served and the stop flag.
 */
#include "request_lane.h"

#include <sys/socket.h>

#include <cstdio>
#include <exception>

namespace innkeep::desktop {

RequestLane::RequestLane(size_t threads, size_t queue_limit, Serve serve)
    : queue_limit_(queue_limit), serve_(std::move(serve)) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

RequestLane::~RequestLane() { stop(); }

bool RequestLane::offer(AdmittedRequest& request) {
  std::lock_guard lock(mutex_);
  // Idle threads add to the room: with a limit of 0 and two idle threads, two requests are taken
  // and a third is refused.
  if (stopping_ || queue_.size() >= idle_ + queue_limit_) return false;
  queue_.push_back(std::move(request));
  queued_.notify_one();
  return true;
}

void RequestLane::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (int fd : serving_) ::shutdown(fd, SHUT_RDWR);
    queue_.clear();
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void RequestLane::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    AdmittedRequest request = std::move(queue_.front());
    queue_.pop_front();
    serving_.insert(request.fd.get());
    lock.unlock();
    try {
      serve_(request);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "desktop: a request failed: %s\n", error.what());
    }
    lock.lock();
    // Must come before `request` closes its descriptor at the end of this pass, or stop() could
    // shut down a reused number.
    serving_.erase(request.fd.get());
  }
}

}  // namespace innkeep::desktop
