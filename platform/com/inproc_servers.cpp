#include "inproc_servers.h"

#include <innkeep/module.h>
#include <innkeep/win32_error.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace innkeep::com {
namespace {

struct LoadedServer {
  std::string path;
  HMODULE module;
  DllGetClassObjectFunction get_class_object;
  DllCanUnloadNowFunction can_unload_now;  // may be absent: then the server stays loaded
};

// Recursive: a server's DllGetClassObject may itself activate other classes.
std::recursive_mutex servers_lock;
std::vector<LoadedServer> servers;

HRESULT load(const std::string& path, LoadedServer*& found) {
  for (auto& server : servers)
    if (server.path == path) {
      found = &server;
      return S_OK;
    }
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) return GetLastError() == ERROR_MOD_NOT_FOUND ? CO_E_DLLNOTFOUND : CO_E_ERRORINDLL;
  auto get = reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
  if (get == nullptr) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  auto can_unload = reinterpret_cast<DllCanUnloadNowFunction>(GetProcAddress(module, "DllCanUnloadNow"));
  servers.push_back({path, module, get, can_unload});
  found = &servers.back();
  return S_OK;
}

}  // namespace

HRESULT get_inproc_class_object(const std::string& path, REFCLSID clsid, REFIID riid, void** object) {
  std::lock_guard guard(servers_lock);
  LoadedServer* server = nullptr;
  HRESULT hr = load(path, server);
  if (FAILED(hr)) return hr;
  return server->get_class_object(clsid, riid, object);
}

void free_unused_servers() {
  std::lock_guard guard(servers_lock);
  auto unloadable = [](const LoadedServer& server) {
    return server.can_unload_now != nullptr && server.can_unload_now() == S_OK;
  };
  for (auto& server : servers)
    if (unloadable(server)) {
      FreeLibrary(server.module);
      server.module = nullptr;
    }
  std::erase_if(servers, [](const LoadedServer& server) { return server.module == nullptr; });
}

}  // namespace innkeep::com
