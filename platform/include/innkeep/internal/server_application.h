#pragma once
// A server application's process: tools/host makes itself the application's host, and the
// services make the application's components in it as a library application's; everywhere else
// they are made there, the host started on demand like a local server.
#include <innkeep/types.h>

#include <chrono>
#include <string>

namespace innkeep::services {

// Makes this process the host of the server application `name`, once, before it serves.
PLATFORM_API void host_application(const std::string& name);
// How long no configured object has lived in this process and no class object been locked;
// zero while one does.
PLATFORM_API std::chrono::steady_clock::duration idle_time();
// The command line that starts the host of `application`: tools/host beside the platform library.
PLATFORM_API std::string host_command_line(const std::string& application);

// The file the host of `application` holds locked while it runs, its process id inside:
// root/run/hosts/ and the name's lower-case bytes in hexadecimal (names compare without case).
PLATFORM_API std::string host_lock_path(const std::string& application);

}  // namespace innkeep::services
