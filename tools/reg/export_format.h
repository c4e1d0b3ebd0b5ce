#pragma once
// The text `reg export` and `reg query` print: one line per key and per value, stable so that
// tests and scripts can compare it.
//
//   HKCR\CLSID\{...}                                   a key
//   HKCR\CLSID\{...} = "Reservation Class"             its default value (REG_SZ)
//   HKCR\Key = (REG_DWORD) 0x00000001                  a default value of another type
//   HKCR\CLSID\{...}\AppID (REG_SZ) = "{...}"          a named value
//
// A key's line comes first, then its values (the default first, then by name), then its
// subkeys, all sorted case-insensitively. Data: strings quoted with \" \\ \n \r \t and \xHH for
// other control characters and bytes that are not UTF-8; a list as ["a", "b"]; a DWORD as
// 0x%08X; binary as hex:0a1b (lower-case digits). Names are escaped the same way, unquoted.
#include <innkeep/registry_tree.h>

#include "escaped_text.h"

#include <string>
#include <string_view>

namespace reg {

using innkeep::tools::escaped;
using innkeep::tools::escaped_except;
std::string format_data(DWORD type, std::string_view data);
std::string format_value_line(std::string_view key_line, const innkeep::RegistryValue& value);
// `root` is what the lines begin with ("HKCR"); the tree's paths follow it.
std::string format_key_line(std::string_view root, const innkeep::RegistryTree& tree);
// The key's line and its value lines.
std::string format_key(std::string_view root, const innkeep::RegistryTree& tree);
// The whole subtree.
std::string format_tree(std::string_view root, const innkeep::RegistryTree& tree);

}  // namespace reg
