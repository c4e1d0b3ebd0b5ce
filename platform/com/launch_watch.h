#pragma once
// What a client waiting for a local server watches, in one descriptor its thread can wait on
// while its apartment serves calls: the classes folder (a rendezvous appears, a launch lock is
// let go), the started server's end, and the deadline.
#include <innkeep/unique_fd.h>

#include <chrono>
#include <string>

namespace innkeep::com {

class LaunchWatch {
 public:
  // Throws std::system_error.
  LaunchWatch(const std::string& folder, std::chrono::steady_clock::time_point deadline);
  // Wakes the wait when `fd` becomes readable as well.
  void add(int fd);
  // Returns once something changed: false when that was the deadline passing.
  bool wait();

 private:
  std::chrono::steady_clock::time_point deadline_;
  UniqueFd poller_, folder_, timer_;
};

}  // namespace innkeep::com
