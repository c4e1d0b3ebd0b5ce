#include "process_listener.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <innkeep/desktop_protocol.h>

#include "window_message.h"

namespace innkeep::desktop {

ProcessListener::ProcessListener(const std::string& path, WindowStore& store) : path_(path), store_(store) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) throw std::system_error(ENAMETOOLONG, std::generic_category(), path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  // The caller holds the server lock, so a socket file left here belongs to a dead server.
  ::unlink(path.c_str());
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 64) != 0) {
    int error = errno;
    ::close(listen_fd_);
    throw std::system_error(error, std::generic_category(), "cannot listen on " + path);
  }
}

ProcessListener::~ProcessListener() {
  stop();
  if (acceptor_.joinable()) acceptor_.join();
}

void ProcessListener::start() {
  acceptor_ = std::thread([this] { accept_loop(); });
}

void ProcessListener::stop() {
  if (stopping_.exchange(true)) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  std::lock_guard lock(mutex_);
  for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
}

void ProcessListener::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        break;
      }
      connections_.insert(fd);
    }
    std::thread([this, fd] { serve(fd); }).detach();
  }
  ::close(listen_fd_);
}

void ProcessListener::serve(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size);
  auto process = std::make_shared<Process>(fd, peer.pid);
  FrameDecoder decoder;
  char buffer[65536];
  try {
    for (;;) {
      ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      decoder.feed(buffer, static_cast<size_t>(got));
      while (auto payload = decoder.next()) {
        try {
          store_.receive(process, parse_process_message(*payload));
        } catch (const std::exception& error) {
          // A bad message is refused and reported; the connection and its windows stay.
          process->send(nlohmann::json{{"op", "error"}, {"message", error.what()}});
        }
      }
    }
  } catch (const FrameError& error) {
    process->send(nlohmann::json{{"op", "error"}, {"message", error.what()}});
    std::fprintf(stderr, "desktop: closing process %d's connection: %s\n", static_cast<int>(peer.pid), error.what());
  }
  store_.forget(process);
  std::lock_guard lock(mutex_);
  connections_.erase(fd);
  ::close(fd);
}

}  // namespace innkeep::desktop
