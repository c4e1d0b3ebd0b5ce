#pragma once
// Calls to another process's object exporter. Each calling thread has a connection of its own,
// and waits on that connection's socket for its reply, serving its apartment's calls meanwhile
// when it is an STA: nothing stands between the socket and the caller. All the connections of
// this process to one exporter are bound into one association group, the session in which that
// exporter counts this process's references; the first connection is kept open for as long as
// this process holds a proxy there, so the session outlives the threads that called.
#include <memory>
#include <string>

#include "call_target.h"

namespace innkeep::com {

// The exporter at `address`, connected to unless this process is already. Throws
// Failure(RPC_S_SERVER_UNAVAILABLE) when it cannot be reached.
PLATFORM_API std::shared_ptr<CallTarget> remote_exporter(const std::string& address);

}  // namespace innkeep::com
