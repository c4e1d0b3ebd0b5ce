#pragma once
// A KEY argument of reg: a root (HKCR, HKEY_CLASSES_ROOT, HKLM, HKEY_LOCAL_MACHINE, any case)
// and the subkey path below it.
#include <innkeep/registry.h>

#include <string>
#include <string_view>

namespace reg {

struct KeyPath {
  HKEY root = nullptr;
  std::string root_name;  // the short form, "HKCR" or "HKLM", that output lines begin with
  std::string subkey;     // "" for the root itself
};

// Throws std::invalid_argument with a message for an unknown root or an empty name in the path.
KeyPath parse_key_path(std::string_view text);

}  // namespace reg
