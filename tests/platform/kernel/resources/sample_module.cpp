// The sample module's code: one export, and a way to ask which module holds it.
#include <innkeep/module.h>

extern "C" __attribute__((visibility("default"))) HMODULE sample_module_handle() {
  return ModuleHandleFromAddress(reinterpret_cast<const void*>(&sample_module_handle));
}

// Not exported: GetProcAddress must not find it.
extern "C" int sample_hidden() { return 1; }
