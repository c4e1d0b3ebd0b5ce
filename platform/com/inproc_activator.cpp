// In-process servers: HKCR\CLSID\{clsid}\InprocServer32 names the module that serves the class
// and, in its ThreadingModel value, the apartment the class's objects belong in. What the registry
// said of a class is kept for as long as the registry's stamp stays the same, so that a repeated
// activation only asks the loaded server. The class objects themselves are not kept: a server
// whose class objects lock it would then report itself in use while nobody uses it.
#include <innkeep/activator.h>
#include <innkeep/guid.h>
#include <innkeep/registry_key.h>
#include <innkeep/registry_stamp.h>

#include <mutex>
#include <optional>
#include <unordered_map>

#include "inproc_servers.h"

namespace innkeep::com {
namespace {

struct Registered {
  InprocServerRef server;
  ThreadingModel model;
};

struct ClassHash {
  size_t operator()(const CLSID& clsid) const {
    return (size_t{clsid.Data1} << 32 | size_t{clsid.Data2} << 16 | clsid.Data3) ^ clsid.Data4[7];
  }
};

class Registrations {
 public:
  std::optional<Registered> recall(const CLSID& clsid, const RegistryStamp& stamp) {
    std::lock_guard guard(lock_);
    if (stamp_ != stamp) return std::nullopt;
    auto kept = classes_.find(clsid);
    if (kept == classes_.end()) return std::nullopt;
    return kept->second;
  }
  void keep(const CLSID& clsid, const RegistryStamp& stamp, const Registered& registered) {
    std::lock_guard guard(lock_);
    // Bounded, so that a process that activates every class of a large registry keeps only some.
    if (stamp_ != stamp || classes_.size() >= kLimit) classes_.clear();
    stamp_ = stamp;
    classes_.insert_or_assign(clsid, registered);
  }
  void forget(const CLSID& clsid, const InprocServerRef& server) {
    std::lock_guard guard(lock_);
    auto kept = classes_.find(clsid);
    if (kept != classes_.end() && kept->second.server == server) classes_.erase(kept);
  }

 private:
  static constexpr size_t kLimit = 1024;
  std::mutex lock_;
  std::optional<RegistryStamp> stamp_;
  std::unordered_map<CLSID, Registered, ClassHash> classes_;
};

Registrations& registrations() {
  static Registrations kept;
  return kept;
}

// S_FALSE when the class names no in-process server. The key is opened once for both values.
HRESULT look_up(REFCLSID clsid, Registered& registered) {
  RegistryKey key;
  if (RegistryKey::open(HKEY_CLASSES_ROOT, "CLSID\\" + guid_to_string(clsid) + "\\InprocServer32", KEY_READ, key) !=
      ERROR_SUCCESS)
    return S_FALSE;
  std::optional<std::string> path = key.text();
  if (!path || path->empty()) return S_FALSE;
  registered.model = threading_model_from_text(key.text("ThreadingModel"));
  return load_inproc_server(*path, registered.server);
}

HRESULT find(const ClassQuery& query, FoundClass& found) {
  // Read before the registry is, so that what is kept under it is at least as new as the stamp.
  std::optional<RegistryStamp> stamp = registry_stamp();
  while (true) {
    std::optional<Registered> known = stamp ? registrations().recall(query.clsid, *stamp) : std::nullopt;
    if (!known) {
      known.emplace();
      if (HRESULT hr = look_up(query.clsid, *known); hr != S_OK) return hr;
      if (stamp) registrations().keep(query.clsid, *stamp, *known);
    }
    HRESULT hr = S_OK;
    if (ask_inproc_server(*known->server, query.clsid, query.iid, &found.object, hr)) {
      if (SUCCEEDED(hr)) found.model = known->model;
      return hr;
    }
    // Unloaded since it was found: loaded again on the next turn.
    registrations().forget(query.clsid, known->server);
    stamp.reset();
  }
}

const Activator kInprocServers{ActivatorRank::inproc_server, CLSCTX_INPROC_SERVER, &find};
const bool installed = add_activator(kInprocServers);

}  // namespace
}  // namespace innkeep::com
