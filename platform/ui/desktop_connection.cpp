/*
 * Keeps one shared connection to the desktop and routes what arrives on it to windows. get()
 * connects, says hello and starts a detached thread in read_loop, which finds each message's
 * window through windows_ and calls its desktop_event. Windows are held weakly, so attaching one
 * does not keep it alive. When reading ends, the connection is forgotten and attached windows that
 * still exist get desktop_lost.
 */
#include "desktop_connection.h"

#include <innkeep/desktop.h>
#include <innkeep/desktop_protocol.h>
#include <innkeep/root.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "json_object_text.h"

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

// Compares before clearing: after a change of root a newer connection may already be in place, and
// the end of the old one must not drop it.
void forget(const DesktopConnection* lost) {
  std::lock_guard lock(current().mutex);
  if (current().connection.get() == lost) current().connection.reset();
}

}  // namespace

std::shared_ptr<DesktopConnection> DesktopConnection::get() {
  // Held through starting and connecting, so threads that call at the same time wait and then
  // share one connection.
  std::lock_guard lock(current().mutex);
  // Each root has a desktop of its own: after a change of root, windows go to the new one's.
  uint64_t root = root_generation();
  if (current().connection && current().root == root) return current().connection;
  // Drops only this reference; the old connection's reader thread holds its own until its loop
  // ends.
  current().connection.reset();
  current().root = root;
  desktop::start();
  std::shared_ptr<DesktopConnection> connection;
  try {
    connection = std::make_shared<DesktopConnection>(connect_unix(desktop::socket_path()));
  } catch (const std::system_error& error) {
    throw std::runtime_error(std::string("cannot reach the desktop: ") + error.what());
  }
  std::string program = program_invocation_short_name != nullptr ? program_invocation_short_name : "";
  // The hello goes out before the connection is published, so it precedes other messages. A throw
  // here leaves no current connection, and the next call tries again.
  if (!connection->send(JsonObjectText().text("op", "hello").text("program", program).done()))
    throw std::runtime_error("the desktop closed the connection at once");
  std::thread([connection] { connection->read_loop(); }).detach();
  current().connection = connection;
  return connection;
}

DesktopConnection::DesktopConnection(UniqueFd fd) : connection_(std::move(fd), desktop::packet_format) {}

bool DesktopConnection::send(std::string_view message) { return connection_.send(desktop::encode_packet(message)); }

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
  // The shared pointer keeps the window alive while its event runs, after the lock is released.
  return it == windows_.end() ? nullptr : it->second.lock();
}

void DesktopConnection::read_loop() {
  try {
    while (auto packet = connection_.receive()) {
      auto message = nlohmann::json::parse(desktop::packet_payload(*packet), nullptr, false);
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
  } catch (const PacketError& error) {
    std::fprintf(stderr, "innkeep: leaving the desktop: %s\n", error.what());
  }
  // Forgotten before the windows are told, so a get() made from then on does not return this ended
  // connection.
  forget(this);
  std::map<HWND, std::weak_ptr<DesktopWindow>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    // Taken out under the lock but notified outside it: windows_mutex_ is not recursive, and a
    // window calling detach from desktop_lost would otherwise deadlock.
    windows.swap(windows_);
  }
  for (auto& [handle, window] : windows) {
    if (auto alive = window.lock()) alive->desktop_lost();
  }
}

}  // namespace innkeep::ui
