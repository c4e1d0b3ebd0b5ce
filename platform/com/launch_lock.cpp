/*
 * Makes single non-blocking attempts at an exclusive flock on a file, leaving the waiting between
 * attempts to the caller.
 */
#include "launch_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

namespace innkeep::com {

// Opened for writing, so that its close reaches LaunchWatch as IN_CLOSE_WRITE.
LaunchLock::LaunchLock(const std::string& path)
    : path_(path), fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  if (!fd_) throw std::system_error(errno, std::generic_category(), "cannot open " + path_);
}

bool LaunchLock::try_take() {
  for (;;) {
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot lock " + path_);
  }
}

}  // namespace innkeep::com
