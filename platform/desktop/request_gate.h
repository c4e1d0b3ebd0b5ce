#pragma once
// The web port's connections until their request's head is in. One thread reads every head,
// so a connection that sends slowly or not at all holds no worker; a head must be whole within
// a time limit, and only so many may be waited for at once (the oldest goes to make room).
// A head the guard refuses is answered here; one it lets through is handed on.
#include <innkeep/unique_fd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "request_guard.h"

namespace innkeep::desktop {

struct GateLimits {
  std::chrono::milliseconds head_time{10000};
  size_t pending_heads = 64;
};

class RequestGate {
 public:
  // Given each request let through: its connection, the bytes read off it (the head, and maybe
  // the start of a body) and the guarded parts of its head. Called on the gate's thread; it must
  // not block.
  using Admit = std::function<void(UniqueFd connection, std::string read, const RequestHead& head)>;

  RequestGate(const RequestGuard& guard, Admit admit, GateLimits limits = {});
  ~RequestGate();
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  // A new connection, from any thread.
  void take(UniqueFd connection);
  // Ends the gate's thread and closes every connection it still holds.
  void stop();

 private:
  struct Pending {
    UniqueFd fd;
    std::string read;
    std::chrono::steady_clock::time_point deadline;
  };

  const RequestGuard& guard_;
  const Admit admit_;
  const GateLimits limits_;
  UniqueFd wake_;
  std::mutex mutex_;
  std::vector<UniqueFd> arrived_;
  bool stopping_ = false;
  std::deque<Pending> pending_;  // oldest first
  std::thread thread_;

  void run();
  // Reads what `pending` has sent; false when it is done with (handed on, answered or gone).
  bool read_from(Pending& pending);
};

// Answers a refused request and closes nothing: a short reply written without waiting.
void answer_refusal(int fd, int status, const std::string& message);

}  // namespace innkeep::desktop
