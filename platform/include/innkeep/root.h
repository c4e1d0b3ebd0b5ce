#pragma once
// The root: the one directory that holds the machine's persistent and shared state
// (registry.db, catalog.db, queues.db and run/). $INNKEEP_ROOT, by default
// ${XDG_STATE_HOME:-$HOME/.local/state}/innkeep; created on first use, run/ with mode 0700.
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
}  // namespace innkeep
