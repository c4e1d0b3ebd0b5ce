#pragma once
// The process's table of loaded in-process servers: each module is loaded once, asked for class
// objects, and unloaded only when it says it can be.
#include <innkeep/class_factory.h>

#include <memory>
#include <string>

namespace innkeep::com {

// One loaded server. Whoever holds one may ask it until it is unloaded; then asking is refused.
struct InprocServer;
using InprocServerRef = std::shared_ptr<InprocServer>;

// The server of `path`, loaded first unless it is already. CO_E_DLLNOTFOUND when the file does
// not load, CO_E_ERRORINDLL when it exports no class objects.
HRESULT load_inproc_server(const std::string& path, InprocServerRef& server);

// Asks the server's DllGetClassObject, into `result`; false, asking nothing, when the server has
// been unloaded since it was found.
bool ask_inproc_server(InprocServer& server, REFCLSID clsid, REFIID riid, void** object, HRESULT& result);

// Unloads every loaded server whose DllCanUnloadNow answers S_OK.
void free_unused_servers();

}  // namespace innkeep::com
