/*
 * Updates the registry for a module in two stages, the class scripts and then the type library,
 * inside one registry transaction. Each class table entry's hook typically leads back to
 * run_script, which hands the script to the registrar component or to the built-in interpreter.
 * The type library is loaded from the module or from a file beside it, and the path that worked is
 * the one registered. Errors travel as HRESULTs, and the first one ends the sequence before the
 * commit.
 */
#include <frame/registration.h>

#include <innkeep/activation.h>
#include <innkeep/codepage.h>
#include <innkeep/module.h>
#include <innkeep/registrar.h>
#include <innkeep/registry_transaction.h>
#include <innkeep/resource.h>
#include <innkeep/typelib.h>
#include <innkeep/win32_error.h>

#include <string_view>

namespace frame {
namespace {

HRESULT run_through_registrar_component(const std::string& path, UINT id, bool registering) {
  IRegistrar* registrar = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_Registrar, nullptr, CLSCTX_INPROC_SERVER, IID_IRegistrar,
                                reinterpret_cast<void**>(&registrar));
  if (FAILED(hr)) return hr;
  std::u16string module = innkeep::to_utf16(path);
  // Only the replacement text is quoted for the script; the path that names the module file is
  // passed as it is.
  std::u16string quoted = innkeep::to_utf16(script_quoted(path));
  // The replacement has to be in place before the script that uses %MODULE% runs.
  hr = registrar->AddReplacement(u"Module", quoted.c_str());
  if (SUCCEEDED(hr))
    hr = registering ? registrar->ResourceRegister(module.c_str(), id, u"REGISTRY")
                     : registrar->ResourceUnregister(module.c_str(), id, u"REGISTRY");
  registrar->Release();
  return hr;
}

HRESULT run_built_in(Module& module, const std::string& path, UINT id, bool registering) {
  HRSRC resource = FindResourceA(module.instance(), MAKEINTRESOURCEA(id), "REGISTRY");
  if (resource == nullptr) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
  HGLOBAL data = LoadResource(module.instance(), resource);
  const char* text = static_cast<const char*>(LockResource(data));
  if (text == nullptr) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
  // Resource data carries no guaranteed terminating NUL, so the script's length comes from the
  // resource's size.
  std::string_view script(text, SizeofResource(module.instance(), resource));
  innkeep::registry_replacements replacements{{"Module", script_quoted(path)}};
  auto mode =
      registering ? innkeep::registry_script_mode::register_keys : innkeep::registry_script_mode::unregister_keys;
  return innkeep::run_registry_script(script, replacements, mode).code;
}

// Loads the module's type library, falling back to the ".tlb" beside it; `loaded_from` names
// the file that served.
HRESULT load_type_library(const std::string& path, ITypeLib** library, std::string& loaded_from) {
  // Set before each attempt, so after a double failure it names the fallback file, and the error
  // returned is the fallback's.
  loaded_from = path;
  HRESULT hr = LoadTypeLib(innkeep::to_utf16(path).c_str(), library);
  if (SUCCEEDED(hr)) return hr;
  loaded_from = type_library_fallback_path(path);
  return LoadTypeLib(innkeep::to_utf16(loaded_from).c_str(), library);
}

using UnRegisterTypeLibFunction = HRESULT (*)(REFGUID, WORD, WORD, LCID, SYSKIND);

}  // namespace

std::string script_quoted(const std::string& path) {
  std::string quoted;
  for (char c : path) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted;
}

std::string type_library_fallback_path(const std::string& module_path) {
  // The extension is looked for in the file name only: a program here has none, and a dot in a
  // folder name must not cut the path.
  size_t name = module_path.find_last_of("\\/:");
  size_t dot = module_path.rfind('.');
  // For C:\inn.v2\server the last dot is at 6 and the last separator at 9, so the dot belongs to
  // the folder and the result is C:\inn.v2\server.tlb.
  bool has_extension = dot != std::string::npos && (name == std::string::npos || dot > name);
  return (has_extension ? module_path.substr(0, dot) : module_path) + ".tlb";
}

std::string help_directory(const std::string& path) {
  size_t end = path.find_last_of("\\/:");
  // The separator is kept: C:\inn\a.dll gives C:\inn\, while a bare file name gives the empty
  // string.
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

HRESULT run_script(Module& module, UINT id, bool registering) {
  std::string path = module.path();
  return module.traits().debug_build ? run_through_registrar_component(path, id, registering)
                                     : run_built_in(module, path, id, registering);
}

namespace {

HRESULT register_type_library(const std::string& path) {
  ITypeLib* library = nullptr;
  std::string loaded_from;
  HRESULT hr = load_type_library(path, &library, loaded_from);
  if (FAILED(hr)) return hr;
  // Both the registered path and the help directory follow the file that really loaded, which may
  // be the fallback.
  hr = RegisterTypeLib(library, innkeep::to_utf16(loaded_from).c_str(),
                       innkeep::to_utf16(help_directory(loaded_from)).c_str());
  library->Release();
  return hr;
}

HRESULT unregister_type_library(const std::string& path) {
  ITypeLib* library = nullptr;
  std::string loaded_from;
  HRESULT hr = load_type_library(path, &library, loaded_from);
  if (FAILED(hr)) return hr;
  TLIBATTR* attributes = nullptr;
  hr = library->GetLibAttr(&attributes);
  if (SUCCEEDED(hr)) {
    // Looked up by name at this moment, as a system that may lack it requires.
    HMODULE automation = LoadLibraryA("oleaut32.dll");
    auto unregister = automation != nullptr
                          ? reinterpret_cast<UnRegisterTypeLibFunction>(GetProcAddress(automation, "UnRegisterTypeLib"))
                          : nullptr;
    // The last error is read here, ahead of FreeLibrary, which could overwrite it; it tells why
    // the load or the lookup of the function failed.
    hr = unregister != nullptr ? unregister(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                                            attributes->lcid, attributes->syskind)
                               : HRESULT_FROM_WIN32(GetLastError());
    // A library that was never registered leaves nothing to remove.
    if (hr == TYPE_E_REGISTRYACCESS) hr = S_OK;
    // Freed only after the call through the looked-up pointer, which needs the library loaded.
    if (automation != nullptr) FreeLibrary(automation);
    // The attributes belong to the library object, so they go back to it before its last reference
    // here is released.
    library->ReleaseTLibAttr(attributes);
  }
  library->Release();
  return hr;
}

// Runs each class's script and then `library` in one registry transaction: all of it is kept,
// or none when any part fails.
HRESULT update_whole(Module& module, bool registering, HRESULT (*library)(const std::string&)) {
  innkeep::RegistryTransaction transaction;
  // A status of 0 converts to S_OK; anything else skips the scripts, the library step and the
  // commit alike.
  HRESULT hr = HRESULT_FROM_WIN32(static_cast<DWORD>(transaction.status()));
  for (ClassEntry* e = module.classes(); SUCCEEDED(hr) && e->clsid != nullptr; ++e)
    hr = e->update_registry(registering);
  if (SUCCEEDED(hr)) hr = library(module.path());
  // Reached with success only when every script and the library step succeeded; otherwise the
  // transaction ends uncommitted.
  if (SUCCEEDED(hr)) hr = HRESULT_FROM_WIN32(static_cast<DWORD>(transaction.commit()));
  return hr;
}

}  // namespace

HRESULT register_classes_and_type_library(Module& module) { return update_whole(module, true, register_type_library); }

HRESULT unregister_classes_and_type_library(Module& module) {
  return update_whole(module, false, unregister_type_library);
}

}  // namespace frame
