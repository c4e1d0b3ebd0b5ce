#include "desktop_connection.h"

#include <innkeep/desktop.h>
#include <innkeep/desktop_protocol.h>
#include <innkeep/root.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace innkeep::ui {
namespace {

// The process's connection. Never destroyed: its reader thread may still be finishing while
// the process exits.
struct Current {
  std::mutex mutex;
  std::shared_ptr<DesktopConnection> connection;
  uint64_t root = 0;  // the root generation the connection's desktop belongs to
};
Current& current() {
  static Current* instance = new Current;
  return *instance;
}

int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("cannot reach the desktop: ") + std::strerror(errno));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    ::close(fd);
    throw std::runtime_error("the root's path is too long for a socket: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    ::close(fd);
    throw std::runtime_error("cannot reach the desktop on " + path + ": " + std::strerror(error));
  }
  return fd;
}

void forget(const DesktopConnection* lost) {
  std::lock_guard lock(current().mutex);
  if (current().connection.get() == lost) current().connection.reset();
}

}  // namespace

std::shared_ptr<DesktopConnection> DesktopConnection::get() {
  std::lock_guard lock(current().mutex);
  // Each root has a desktop of its own: after a change of root, windows go to the new one's.
  uint64_t root = root_generation();
  if (current().connection && current().root == root) return current().connection;
  current().connection.reset();
  current().root = root;
  desktop::start();
  auto connection = std::make_shared<DesktopConnection>(connect_to(desktop::socket_path()));
  std::string program = program_invocation_short_name != nullptr ? program_invocation_short_name : "";
  if (!connection->send(nlohmann::json{{"op", "hello"}, {"program", program}}))
    throw std::runtime_error("the desktop closed the connection at once");
  std::thread([connection] { connection->read_loop(); }).detach();
  current().connection = connection;
  return connection;
}

DesktopConnection::DesktopConnection(int fd) : fd_(fd) {}

DesktopConnection::~DesktopConnection() { ::close(fd_); }

bool DesktopConnection::send(const nlohmann::json& message) {
  std::string payload = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lock(write_mutex_);
  return desktop::send_frame(fd_, payload);
}

void DesktopConnection::attach(const std::shared_ptr<DesktopWindow>& window) {
  std::lock_guard lock(windows_mutex_);
  windows_[window->handle] = window;
}

void DesktopConnection::detach(HWND window) {
  std::lock_guard lock(windows_mutex_);
  windows_.erase(window);
}

std::shared_ptr<DesktopWindow> DesktopConnection::window_for(const nlohmann::json& message) {
  auto handle = message.find("window");
  if (handle == message.end() || !handle->is_number_integer()) return nullptr;
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(reinterpret_cast<HWND>(static_cast<uintptr_t>(handle->get<int64_t>())));
  return it == windows_.end() ? nullptr : it->second.lock();
}

void DesktopConnection::read_loop() {
  desktop::FrameDecoder decoder;
  char buffer[65536];
  try {
    for (;;) {
      ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      decoder.feed(buffer, static_cast<size_t>(got));
      while (auto payload = decoder.next()) {
        auto message = nlohmann::json::parse(*payload, nullptr, false);
        if (!message.is_object()) continue;
        if (message.value("op", "") == "error") {
          std::fprintf(stderr, "innkeep: the desktop refused a message: %s\n", message.value("message", "").c_str());
          continue;
        }
        auto window = window_for(message);
        if (!window) continue;
        try {
          window->desktop_event(message);
        } catch (const nlohmann::json::exception& error) {
          std::fprintf(stderr, "innkeep: a malformed message from the desktop: %s\n", error.what());
        }
      }
    }
  } catch (const desktop::FrameError& error) {
    std::fprintf(stderr, "innkeep: leaving the desktop: %s\n", error.what());
  }
  forget(this);
  std::map<HWND, std::weak_ptr<DesktopWindow>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    windows.swap(windows_);
  }
  for (auto& [handle, window] : windows) {
    if (auto alive = window.lock()) alive->desktop_lost();
  }
}

}  // namespace innkeep::ui
