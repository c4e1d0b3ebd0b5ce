#pragma once
// The include rules of the tree:
//  - a platform layer (platform/<layer>/) and each public header (platform/include/innkeep/)
//    include headers only of their own layer and of the layers below it (layers.txt), and a
//    layer includes only from the layers its CMakeLists.txt lists in DEPENDS;
//  - the platform includes nothing from outside platform/;
//  - a folder (a directory with a CMakeLists.txt, with its subdirectories that have none)
//    includes another folder's headers only from that folder's include/ (the platform's are the
//    public headers); its private headers are its own. Tests may use every test folder's
//    headers and the private headers of the folder they test (tests/X tests X), benchmarks
//    bench/support and the folder they measure (bench/X), tools tools/support. The headers
//    tools/idl generates from contracts/*.idl are public;
//  - the platform's internal API (innkeep/internal/) is for the platform, its tools, tests and
//    benchmarks, never for the system.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "layer_table.h"

namespace layercheck {

struct violation {
  std::string file;  // relative to the root
  int line = 0;      // 0: the file as a whole
  std::string what;
  bool operator==(const violation&) const = default;
};

// Each layer's DEPENDS, as the build declares them.
using layer_depends = std::map<std::string, std::set<std::string>>;

// Checks every C++ source below `root` (skipping build folders, node_modules and hidden
// folders) against `table`; with `depends`, also each layer's includes against its DEPENDS.
// Violations come sorted by file and line.
std::vector<violation> check_tree(const std::filesystem::path& root, const layer_table& table,
                                  const std::optional<layer_depends>& depends);

}  // namespace layercheck
