#pragma once
// Where a running local server offers a class object to other processes: a file under
// root/run/classes/ holding the class object's table-strong object reference. "{CLSID}" is
// offered to every client (REGCLS_MULTIPLEUSE); "{CLSID}.once" to one only (REGCLS_SINGLEUSE),
// which claims it by renaming it away. Files are written whole under another name and renamed
// into place, mode 0600, so a reader sees a whole reference or none; "{CLSID}.launch" is the lock
// a client holds while it starts the class's server.
#include <innkeep/guid.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace innkeep::com {

// root/run/classes/, made with mode 0700; throws std::system_error.
std::string classes_path();
std::string rendezvous_path(REFCLSID clsid, bool single_use);
std::string launch_lock_path(REFCLSID clsid);

// Writes `reference` at `path`, replacing what is there; throws std::system_error.
void publish_rendezvous(const std::string& path, const std::vector<uint8_t>& reference);
// The reference at `path`; nothing when there is none (or what is there is too long to be one).
std::optional<std::vector<uint8_t>> read_rendezvous(const std::string& path);
// Takes the reference at `path` away from every other reader and answers it; nothing when
// another took it first or there is none.
std::optional<std::vector<uint8_t>> claim_rendezvous(const std::string& path);
// Removes `path` when it still holds `reference`: a server that started since keeps its own.
void withdraw_rendezvous(const std::string& path, const std::vector<uint8_t>& reference);

}  // namespace innkeep::com
