#pragma once
// Open registry keys of this process: a handle names a key, the rights it was opened with and
// the connection it belongs to. Handles are never reused, so a closed one stays invalid.
#include <innkeep/registry.h>

#include "registry_store.h"

namespace innkeep::registry {

struct OpenKey {
  KeyId key = 0;
  REGSAM access = 0;
  uint64_t epoch = 0;  // 0 for the predefined keys, which belong to every connection
};

// The key behind a handle (a predefined one or one this process opened); throws
// ERROR_INVALID_HANDLE for anything else.
OpenKey lookup(HKEY handle);
HKEY add_handle(const OpenKey& key);
// False when the handle is not open.
bool close_handle(HKEY handle);

}  // namespace innkeep::registry
