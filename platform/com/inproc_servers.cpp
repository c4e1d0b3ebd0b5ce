#include "inproc_servers.h"

#include <innkeep/module.h>
#include <innkeep/root.h>
#include <innkeep/win32_error.h>

#include <mutex>
#include <vector>

namespace innkeep::com {

struct InprocServer {
  std::string path;
  HMODULE module;
  DllGetClassObjectFunction get_class_object;
  DllCanUnloadNowFunction can_unload_now;  // may be absent: then the server stays loaded
  // The rest is the table's, under its lock.
  int callers = 0;         // threads inside its entries: it stays loaded under them
  unsigned long uses = 0;  // entries into it so far, to see one made meanwhile
  bool unloaded = false;
};

namespace {

// Held only to find, publish and retire entries: a server's own code runs outside it, since its
// DllGetClassObject may activate other classes, on its own thread or by asking another to.
std::mutex servers_lock;
std::vector<InprocServerRef> servers;

// Servers were found through the root's registry: once the root changes, those no longer in use
// go, so that what the new root names is loaded afresh.
const bool watching_the_root = (on_root_change(free_unused_servers), true);

InprocServerRef find(const std::string& path) {
  for (const InprocServerRef& server : servers)
    if (server->path == path) return server;
  return nullptr;
}

bool enter(InprocServer& server) {
  std::lock_guard guard(servers_lock);
  if (server.unloaded) return false;
  ++server.callers;
  ++server.uses;
  return true;
}

void leave(InprocServer& server) {
  std::lock_guard guard(servers_lock);
  --server.callers;
}

}  // namespace

// The module is loaded outside the lock and published under it; when another thread published the
// same path meanwhile, that entry is used and this load undone.
HRESULT load_inproc_server(const std::string& path, InprocServerRef& server) {
  root_generation();  // a change of root first lets go of the old root's unused servers
  {
    std::lock_guard guard(servers_lock);
    server = find(path);
    if (server) return S_OK;
  }
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) return GetLastError() == ERROR_MOD_NOT_FOUND ? CO_E_DLLNOTFOUND : CO_E_ERRORINDLL;
  auto get = reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
  if (get == nullptr) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  auto can_unload = reinterpret_cast<DllCanUnloadNowFunction>(GetProcAddress(module, "DllCanUnloadNow"));
  auto loaded = std::make_shared<InprocServer>(InprocServer{path, module, get, can_unload});
  {
    std::lock_guard guard(servers_lock);
    server = find(path);
    if (!server) {
      servers.push_back(loaded);
      server = std::move(loaded);
      return S_OK;
    }
  }
  FreeLibrary(module);  // only drops this load's reference: the published entry holds its own
  return S_OK;
}

bool ask_inproc_server(InprocServer& server, REFCLSID clsid, REFIID riid, void** object, HRESULT& result) {
  if (!enter(server)) return false;
  // Left however the call ends: a server that throws must not stay counted as in use for good.
  struct Inside {
    InprocServer& server;
    ~Inside() { leave(server); }
  } inside{server};
  result = server.get_class_object(clsid, riid, object);
  return true;
}

void free_unused_servers() {
  struct Candidate {
    InprocServerRef server;
    unsigned long uses;  // as it was when asked
    bool unloadable = false;
  };
  std::vector<Candidate> candidates;
  {
    std::lock_guard guard(servers_lock);
    for (const InprocServerRef& server : servers)
      if (server->can_unload_now != nullptr) {
        ++server->callers;
        candidates.push_back({server, server->uses});
      }
  }
  for (Candidate& candidate : candidates) candidate.unloadable = candidate.server->can_unload_now() == S_OK;
  std::vector<HMODULE> unloaded;
  {
    std::lock_guard guard(servers_lock);
    for (Candidate& candidate : candidates) {
      InprocServer& server = *candidate.server;
      --server.callers;
      // A server entered since it was asked may have handed out an object: its answer is old.
      if (candidate.unloadable && server.callers == 0 && server.uses == candidate.uses) {
        server.unloaded = true;
        unloaded.push_back(server.module);
        std::erase(servers, candidate.server);
      }
    }
  }
  for (HMODULE module : unloaded) FreeLibrary(module);
}

}  // namespace innkeep::com
