#pragma once
// Self-registration of a component file: its classes' registry scripts and its type library.
#include <innkeep/types.h>

#include <string>

#include "module.h"

namespace frame {

// Runs the module's "REGISTRY" resource `id` in register or unregister mode, with %MODULE% the
// module's path (single quotes doubled). Debug builds run it through the system's registrar
// component, the others through the interpreter directly.
HRESULT run_script(Module& module, UINT id, bool registering);

// The registration hook of a class table entry whose script is resource `Id`.
template <UINT Id>
HRESULT registry_script(bool registering) {
  return run_script(this_module(), Id, registering);
}

// Each class's script, then the type library (from the module's TYPELIB 1, else the ".tlb"
// file beside it). The first failure stops and is returned.
HRESULT register_classes_and_type_library(Module& module);
// Each class's script in unregister mode, then the type library's registration; never fails.
HRESULT unregister_classes_and_type_library(Module& module);

// The path registration loads a type library from when the module's own resource fails: the
// file name's extension (from its last ".") replaced by ".tlb", or ".tlb" appended.
std::string type_library_fallback_path(const std::string& module_path);
// The help directory: the path up to and including its last backslash, slash or colon.
std::string help_directory(const std::string& path);
// The path as a single-quoted registry-script string needs it: every quote doubled.
std::string script_quoted(const std::string& path);

}  // namespace frame
