#pragma once
// A component module loaded and registered into the benchmark's root, for benchmarks that
// activate its classes. Call bench_root() first.
#include <innkeep/module.h>

namespace innkeep::bench {

// Loads `path` and runs its DllRegisterServer; null (after a message on standard error) when
// either fails. The caller frees the module when it is done.
HMODULE load_and_register(const char* path);

}  // namespace innkeep::bench
