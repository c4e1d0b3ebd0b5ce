#pragma once
// The root's desktop: one server per root that owns every window of every process of that
// root and shows them on a web page (127.0.0.1, a secret token in the address).
#include <optional>
#include <string>

#include "types.h"

namespace innkeep::desktop {

// root/run/desktop.sock: where processes reach the server.
PLATFORM_API std::string socket_path();
// root/run/desktop.url (mode 0600): the page's address, token included.
PLATFORM_API std::string url_path();
// root/run/desktop.lock: held by the running server for its whole life.
PLATFORM_API std::string lock_path();

// Starts the root's desktop server unless one runs (desktop-server beside the platform
// library), and returns the page's address. Two callers at once end with one server. Throws
// std::runtime_error when the server cannot be started.
PLATFORM_API std::string start();
// The page's address while a server runs, else nothing.
PLATFORM_API std::optional<std::string> running_url();

}  // namespace innkeep::desktop
