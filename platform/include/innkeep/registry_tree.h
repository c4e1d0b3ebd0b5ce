#pragma once
// A consistent copy of a registry subtree, read in one transaction, for tools that print or
// compare the registry (reg export) and for tests.
#include <string>
#include <string_view>
#include <vector>

#include "registry.h"

namespace innkeep {

struct RegistryValue {
  std::string name;  // "" for the default value
  DWORD type = REG_NONE;
  std::string data;  // as RegQueryValueExA returns it (strings in UTF-8 with their NULs)
};

struct RegistryTree {
  // The path from the key handed in, each name in its stored case ("" for that key itself).
  std::string path;
  std::vector<RegistryValue> values;  // the default value first, then by name, case-insensitively
  std::vector<RegistryTree> subkeys;  // by name, case-insensitively; paths relative to the same key
};

// Reads key\subkey (subkey may be null or empty) and everything below it, or with
// whole_subtree false only its values and the paths of its subkeys. Returns a Win32 code.
PLATFORM_API LONG read_registry_tree(HKEY key, const char* subkey, RegistryTree& tree, bool whole_subtree = true);

// Whether two key or value names are the same name to the registry (they compare
// case-insensitively).
PLATFORM_API bool registry_names_equal(std::string_view a, std::string_view b);

// Why this thread's last registry call failed, in words (the database file and the cause),
// or "" after a success.
PLATFORM_API std::string registry_failure_detail();

}  // namespace innkeep
