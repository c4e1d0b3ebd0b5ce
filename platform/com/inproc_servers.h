#pragma once
// The process's table of loaded in-process servers: each module is loaded once, asked for class
// objects, and unloaded only when it says it can be.
#include <innkeep/class_factory.h>

#include <string>

namespace innkeep::com {

// Loads `path` (once per process) and asks its DllGetClassObject. CO_E_DLLNOTFOUND when the
// file does not load, CO_E_ERRORINDLL when it exports no class objects.
HRESULT get_inproc_class_object(const std::string& path, REFCLSID clsid, REFIID riid, void** object);

// Unloads every loaded server whose DllCanUnloadNow answers S_OK.
void free_unused_servers();

}  // namespace innkeep::com
