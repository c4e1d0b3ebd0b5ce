#pragma once
// Threads that serve the requests the gate lets through: a fixed number of them and a bounded
// queue, so that a full lane answers at once that it is busy rather than hold the request.
#include <innkeep/unique_fd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace innkeep::desktop {

// A connection whose request has been let through, with what the gate read of it.
struct AdmittedRequest {
  UniqueFd fd;
  std::string read;
};

class RequestLane {
 public:
  using Serve = std::function<void(AdmittedRequest&)>;

  RequestLane(size_t threads, size_t queue_limit, Serve serve);
  ~RequestLane();
  RequestLane(const RequestLane&) = delete;
  RequestLane& operator=(const RequestLane&) = delete;

  // Takes the request unless every thread is busy and the queue is full (it is then left as it
  // was); never waits.
  bool offer(AdmittedRequest& request);
  // Ends the requests being served (their connections shut down), drops the queued ones and
  // waits for the threads.
  void stop();

 private:
  const size_t queue_limit_;
  const Serve serve_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<AdmittedRequest> queue_;
  std::set<int> serving_;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;

  void run();
};

}  // namespace innkeep::desktop
