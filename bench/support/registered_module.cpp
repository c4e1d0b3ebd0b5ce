/*
 * Loads a component library and has it register itself, handing the module back only when both
 * steps succeed.
 */
#include "registered_module.h"

#include <innkeep/class_factory.h>
#include <innkeep/hresult.h>

#include <cstdio>

namespace innkeep::bench {

HMODULE load_and_register(const char* path) {
  HMODULE module = LoadLibraryA(path);
  auto register_server =
      module ? reinterpret_cast<DllRegisterServerFunction>(GetProcAddress(module, "DllRegisterServer")) : nullptr;
  if (register_server == nullptr || FAILED(register_server())) {
    std::fprintf(stderr, "cannot load and register %s\n", path);
    // Freed here because the caller, given null, has no handle to free.
    if (module) FreeLibrary(module);
    return nullptr;
  }
  return module;
}

}  // namespace innkeep::bench
