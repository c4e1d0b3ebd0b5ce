#include "inproc_servers.h"

#include <innkeep/module.h>
#include <innkeep/win32_error.h>

#include <list>
#include <mutex>
#include <vector>

namespace innkeep::com {
namespace {

struct LoadedServer {
  std::string path;
  HMODULE module;
  DllGetClassObjectFunction get_class_object;
  DllCanUnloadNowFunction can_unload_now;  // may be absent: then the server stays loaded
  int callers = 0;                         // threads inside its entries: it stays loaded under them
  unsigned long uses = 0;                  // entries into it so far, to see one made meanwhile
};

// Held only to find, publish and retire entries: a server's own code runs outside it, since its
// DllGetClassObject may activate other classes, on its own thread or by asking another to.
std::mutex servers_lock;
std::list<LoadedServer> servers;  // a list: callers keep pointers to their entry outside the lock

LoadedServer* enter(const std::string& path) {
  for (LoadedServer& server : servers)
    if (server.path == path) {
      ++server.callers;
      ++server.uses;
      return &server;
    }
  return nullptr;
}

void leave(LoadedServer& server) {
  std::lock_guard guard(servers_lock);
  --server.callers;
}

// Loads the module outside the lock and publishes it under it; when another thread published the
// same path meanwhile, that entry is used and this load undone.
HRESULT load(const std::string& path, LoadedServer*& entered) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) return GetLastError() == ERROR_MOD_NOT_FOUND ? CO_E_DLLNOTFOUND : CO_E_ERRORINDLL;
  auto get = reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
  if (get == nullptr) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  auto can_unload = reinterpret_cast<DllCanUnloadNowFunction>(GetProcAddress(module, "DllCanUnloadNow"));
  {
    std::lock_guard guard(servers_lock);
    entered = enter(path);
    if (entered == nullptr) {
      entered = &servers.emplace_back(LoadedServer{path, module, get, can_unload, 1, 1});
      return S_OK;
    }
  }
  FreeLibrary(module);  // only drops this load's reference: the published entry holds its own
  return S_OK;
}

}  // namespace

HRESULT get_inproc_class_object(const std::string& path, REFCLSID clsid, REFIID riid, void** object) {
  LoadedServer* server = nullptr;
  {
    std::lock_guard guard(servers_lock);
    server = enter(path);
  }
  if (server == nullptr) {
    HRESULT hr = load(path, server);
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = server->get_class_object(clsid, riid, object);
  leave(*server);
  return hr;
}

void free_unused_servers() {
  struct Candidate {
    LoadedServer* server;
    unsigned long uses;  // as it was when asked
    bool unloadable = false;
  };
  std::vector<Candidate> candidates;
  {
    std::lock_guard guard(servers_lock);
    for (LoadedServer& server : servers)
      if (server.can_unload_now != nullptr) {
        ++server.callers;
        candidates.push_back({&server, server.uses});
      }
  }
  for (Candidate& candidate : candidates) candidate.unloadable = candidate.server->can_unload_now() == S_OK;
  std::vector<HMODULE> unloaded;
  {
    std::lock_guard guard(servers_lock);
    for (Candidate& candidate : candidates) {
      LoadedServer& server = *candidate.server;
      --server.callers;
      // A server entered since it was asked may have handed out an object: its answer is old.
      if (candidate.unloadable && server.callers == 0 && server.uses == candidate.uses) {
        unloaded.push_back(server.module);
        servers.remove_if([&](const LoadedServer& entry) { return &entry == &server; });
      }
    }
  }
  for (HMODULE module : unloaded) FreeLibrary(module);
}

}  // namespace innkeep::com
