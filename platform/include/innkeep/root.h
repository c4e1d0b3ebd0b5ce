#pragma once
// The root: the one directory that holds the machine's persistent and shared state
// (registry.db, catalog.db, queues.db and run/). $INNKEEP_ROOT, by default
// ${XDG_STATE_HOME:-$HOME/.local/state}/innkeep; created on first use, run/ with mode 0700.
#include <cstdint>
#include <string>

#include "types.h"

namespace innkeep {
// The root's path, created if missing. Read from the environment at each call, so a test can
// point a process at a fresh root. Throws std::system_error when it cannot be created.
PLATFORM_API std::string root_path();
// The root as the environment names it, before it is made absolute and plain, without touching
// the disk: cheap enough for a caller holding a file open in the root to compare at every call.
// Throws std::system_error as root_path() does.
PLATFORM_API std::string root_setting();
// root/run/, created with mode 0700.
PLATFORM_API std::string run_path();
// A number that changes whenever the root setting differs from the one the last call saw: a
// part of the platform that keeps something of the root (a connection to its desktop, say)
// compares it to know when to let that go. Costs a look at the environment and a compare. The
// call that sees a change first runs what on_root_change registered, outside any lock.
PLATFORM_API uint64_t root_generation();
// Registers what to do once the root has changed: drop what was kept of the previous root.
PLATFORM_API void on_root_change(void (*forget)());
}  // namespace innkeep
