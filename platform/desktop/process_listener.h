#pragma once
// The server's Unix socket: one reader thread per connected process, whose windows vanish
// when its connection closes.
#include <innkeep/unix_listener.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "window_store.h"

namespace innkeep::desktop {

class ProcessListener {
 public:
  // Listens on `path` (replacing a stale socket file); throws std::system_error.
  ProcessListener(const std::string& path, WindowStore& store);
  ~ProcessListener();
  void start();
  // Stops accepting, ends every connection and waits for the threads that served them, so
  // none outlives the store it tells.
  void stop();
  // Whether the socket file is still this listener's: the root's run folder has not gone.
  bool holds_socket() const { return listener_.holds_path(); }

 private:
  struct Connection {
    std::shared_ptr<Process> process;
    std::thread reader;
    std::atomic<bool> ended{false};
  };

  WindowStore& store_;
  UnixListener listener_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::list<Connection> connections_;
  bool stopping_ = false;

  void accept_loop();
  void serve(Connection& connection);
  void join_ended();
};

}  // namespace innkeep::desktop
