// A module that needs the sample module: copied away from it, it cannot load.
#include <innkeep/module.h>

extern "C" HMODULE sample_module_handle();

extern "C" __attribute__((visibility("default"))) HMODULE dependent_entry() { return sample_module_handle(); }
