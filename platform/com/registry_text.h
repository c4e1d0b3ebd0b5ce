#pragma once
// Reading one text value of the registry, as activation does it: keys opened for reading only.
#include <innkeep/registry.h>

#include <optional>
#include <string>

namespace innkeep::com {

// The REG_SZ / REG_EXPAND_SZ value `name` ("" for the default) of `root`\`path`; nullopt when
// the key or the value is missing or holds no text.
std::optional<std::string> registry_text(HKEY root, const std::string& path, const char* name = "");

}  // namespace innkeep::com
