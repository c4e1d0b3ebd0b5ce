#pragma once
// The test program run as its own process, in the test's root: the test owns its exit status,
// every wait on it is bounded, and a program still running at the end is killed.
#include <innkeep/guid.h>

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace frame::test {

class ServerProcess {
 public:
  ServerProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Its exit status once it has ended within `limit`; nothing while it still runs, or when it
  // was ended by a signal.
  std::optional<int> wait(std::chrono::milliseconds limit);
  bool running() const { return !ended_; }
  // Waits up to `limit` for the program to offer class `clsid` to other processes, so that an
  // activation finds it rather than starting another; false when it ended first or the limit
  // passed.
  bool wait_for_offer(REFCLSID clsid, std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int ended_fd_ = -1;  // readable once the process has ended
  bool ended_ = false;
  std::optional<int> status_;
};

// Whether process `pid`, not necessarily a child, has ended within `limit`.
bool ends_within(pid_t pid, std::chrono::milliseconds limit);

// Runs the program to its end (killed after a minute); its exit status.
std::optional<int> run_to_end(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace frame::test
