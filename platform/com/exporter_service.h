#pragma once
// The process's object exporter on a Unix-domain socket under root/run/: processes of this user
// connect, bind (joining an association group, the session their references are counted in),
// and send calls. Each call is handed to the apartment of the object it names and answered from
// there, on the same connection; the thread that reads a connection only reads and routes, so a
// connection carries many calls at once. When a group's last connection closes, the process
// behind it has gone, and so have its references.
//
// No daemon: a reference that leaves the process names this socket. It starts with the first
// such reference and lasts as long as the process, or until the process moves to another root.
#include <string>

namespace innkeep::com {

// The exporter's socket path, starting it when it does not run yet; throws std::system_error.
std::string exporter_address();

}  // namespace innkeep::com
