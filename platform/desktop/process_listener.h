#pragma once
// The server's Unix socket: one reader thread per connected process, whose windows vanish
// when its connection closes.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "window_store.h"

namespace innkeep::desktop {

class ProcessListener {
 public:
  // Binds and listens on `path` (replacing a stale socket file); throws std::system_error.
  ProcessListener(const std::string& path, WindowStore& store);
  ~ProcessListener();
  void start();
  // Closes the listening socket and every connection.
  void stop();

 private:
  const std::string path_;
  WindowStore& store_;
  int listen_fd_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;
  std::set<int> connections_;
  std::atomic<bool> stopping_{false};

  void accept_loop();
  void serve(int fd);
};

}  // namespace innkeep::desktop
