#pragma once
// This process's one connection to the root's desktop: windows are sent there, and what a
// person does to them comes back on a reader thread to the window it concerns.
#include <innkeep/packet_connection.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "window_table.h"

namespace innkeep::ui {

// A window the desktop shows.
class DesktopWindow : public Window {
 public:
  // A message from the desktop about this window, on the connection's reader thread.
  virtual void desktop_event(const nlohmann::json& message) = 0;
  // The desktop went away: the window is no longer shown anywhere.
  virtual void desktop_lost() = 0;
};

class DesktopConnection {
 public:
  // The connection, made on first use (starting the desktop if none runs); a lost connection
  // is made anew. Throws std::runtime_error when the desktop cannot be reached.
  static std::shared_ptr<DesktopConnection> get();

  // Sends a message, a JSON object's text; false when the desktop has gone.
  bool send(std::string_view message);
  void attach(const std::shared_ptr<DesktopWindow>& window);
  void detach(HWND window);

  explicit DesktopConnection(UniqueFd fd);

 private:
  PacketConnection connection_;
  std::mutex windows_mutex_;
  std::map<HWND, std::weak_ptr<DesktopWindow>> windows_;

  void read_loop();
  std::shared_ptr<DesktopWindow> window_for(const nlohmann::json& message);
};

// The number the desktop knows a window by.
inline int64_t wire_handle(HWND window) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(window)); }

}  // namespace innkeep::ui
