#pragma once
// What the host tests learn of a server application's host process from outside it.
#include <innkeep/internal/server_application.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace innkeep::test {

// Whether the process `pid` (not a child of this one) has ended within `seconds`.
inline bool gone_within(pid_t pid, int seconds) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return errno == ESRCH;
  pollfd ready{pidfd, POLLIN, 0};
  int polled = poll(&ready, 1, seconds * 1000);
  close(pidfd);
  return polled == 1;
}

// Whether a host of `application` holds its lock.
inline bool hosted(const std::string& application) {
  int fd = open(services::host_lock_path(application).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
  close(fd);
  return held;
}

// The process id the host of `application` wrote in its lock; 0 when there is none.
inline pid_t host_pid(const std::string& application) {
  std::ifstream lock(services::host_lock_path(application));
  pid_t pid = 0;
  lock >> pid;
  return lock ? pid : 0;
}

}  // namespace innkeep::test
