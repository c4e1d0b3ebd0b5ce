/*
 * Listens on a Unix stream socket and hands out connections whose peer has this process's user id.
 * The constructor binds, listens and records the socket file's device and inode, which
 * holds_path() later compares to tell whether the path still leads to that same file. accept()
 * blocks on the descriptor until stop() shuts it down; the destructor calls stop() too.
 */
#include <innkeep/unix_listener.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace innkeep {
namespace {

constexpr int backlog = 128;

}  // namespace

UnixListener::UnixListener(std::string path, Refused refused) : path_(std::move(path)), refused_(std::move(refused)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The array must also hold the terminating NUL copied below, so a path as long as the array is
  // refused: of Linux's 108 bytes, 107 can be path.
  if (path_.size() >= sizeof address.sun_path)
    throw std::system_error(ENAMETOOLONG, std::generic_category(), "the socket path is too long: " + path_);
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  fd_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd_) throw std::system_error(errno, std::generic_category(), "socket");
  ::unlink(path_.c_str());
  struct stat made {};
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_.get(), backlog) != 0 || ::stat(path_.c_str(), &made) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot listen on " + path_);
  device_ = made.st_dev;
  inode_ = made.st_ino;
}

UnixListener::~UnixListener() { stop(); }

std::optional<UnixPeer> UnixListener::accept() {
  for (;;) {
    UniqueFd fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return std::nullopt;  // stopped (or the socket failed, which ends the listener the same way)
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid())
      return UnixPeer{std::move(fd), peer.pid};
    // The refused connection is still open during this callback and closes when the iteration
    // ends; the loop then waits for the next peer.
    if (refused_) refused_(peer.pid, peer.uid);
  }
}

void UnixListener::stop() {
  // A listening socket shut down wakes every accept() waiting on it with an error.
  ::shutdown(fd_.get(), SHUT_RDWR);
}

bool UnixListener::holds_path() const {
  struct stat now {};
  return ::stat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_;
}

}  // namespace innkeep
