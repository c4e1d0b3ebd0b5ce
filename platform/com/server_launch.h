#pragma once
// Starting a class's local server for a client: the program runs detached from the client (a
// session of its own, no standard input or output, standard error kept for its complaints), and
// the client learns when it ends before it offers the class.
#include <innkeep/unique_fd.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace innkeep::com {

class StartedServer {
 public:
  // Runs `arguments` (the program first); throws std::system_error when it cannot start.
  explicit StartedServer(const std::vector<std::string>& arguments);
  // A server still running is left to run, and reaped when it ends; one that exited is reaped.
  ~StartedServer();
  StartedServer(const StartedServer&) = delete;
  StartedServer& operator=(const StartedServer&) = delete;

  // Readable once the program has ended.
  int exit_fd() const { return exit_.get(); }
  bool ended() const;
  // Ends a server that did not offer its class in time.
  void kill();

 private:
  pid_t pid_ = -1;
  UniqueFd exit_;
};

}  // namespace innkeep::com
