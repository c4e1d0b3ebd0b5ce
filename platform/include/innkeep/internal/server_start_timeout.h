#pragma once
// How long a client waits for a local server it started to offer the class object: past it, or
// when the program ends first, the activation fails with CO_E_SERVER_EXEC_FAILURE.
#include <chrono>

#include "innkeep/types.h"

namespace innkeep {

constexpr std::chrono::milliseconds kServerStartTimeout{30000};

PLATFORM_API std::chrono::milliseconds server_start_timeout();
// For the process from now on; tests shorten it to see a server that never registers fail.
PLATFORM_API void set_server_start_timeout(std::chrono::milliseconds timeout);

}  // namespace innkeep
