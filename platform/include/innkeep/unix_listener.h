#pragma once
// A Unix-domain stream socket that processes of this user connect to: a connection from any
// other user is closed unread, so a socket file left reachable lets no one else in.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "types.h"
#include "unique_fd.h"

namespace innkeep {

// A connection accepted from a process of this user.
struct UnixPeer {
  UniqueFd fd;
  pid_t pid;
};

class PLATFORM_API UnixListener {
 public:
  // Told of each refused connection: the peer's process and user.
  using Refused = std::function<void(pid_t pid, uid_t uid)>;

  // Listens on `path`, replacing a socket file there: the caller holds whatever makes the path
  // its own (a lock), so a file left there belongs to a process that has gone. Throws
  // std::system_error.
  explicit UnixListener(std::string path, Refused refused = {});
  ~UnixListener();
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  // The next connection of a process of this user; nothing once stop() was called.
  std::optional<UnixPeer> accept();
  // Makes a waiting accept() return nothing, now and from then on. Safe from any thread.
  void stop();
  // Whether the path still names the socket this listener made (false once it was removed or
  // replaced).
  bool holds_path() const;

 private:
  const std::string path_;
  const Refused refused_;
  UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace innkeep
