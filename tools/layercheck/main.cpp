// layercheck: holds the source tree to its include rules (layer_check.h).
//   layercheck ROOT [--depends LAYER=DEP,DEP,...]...
// Reads ROOT/platform/layers.txt. Prints each violation as FILE:LINE: WHAT and exits 1; exits 0
// when there is none, 2 when it cannot check.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "layer_check.h"

namespace {

constexpr const char* kUsage =
    "usage: layercheck ROOT [--depends LAYER=DEP,DEP,...]...\n"
    "Checks the includes of every source below ROOT against ROOT/platform/layers.txt and, for each\n"
    "layer given with --depends, against the layers it depends on.\n";

// "automation=base,kernel" into the map.
bool add_depends(const std::string& argument, layercheck::layer_depends& depends) {
  size_t equals = argument.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  std::set<std::string>& lower = depends[argument.substr(0, equals)];
  for (size_t start = equals + 1; start < argument.size();) {
    size_t comma = argument.find(',', start);
    if (comma == std::string::npos) comma = argument.size();
    if (comma > start) lower.insert(argument.substr(start, comma - start));
    start = comma + 1;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  std::optional<layercheck::layer_depends> depends;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--depends") == 0 && i + 1 < argc) {
      if (!depends) depends.emplace();
      if (!add_depends(argv[++i], *depends)) {
        std::fprintf(stderr, "layercheck: --depends wants LAYER=DEP,DEP,..., not %s\n%s", argv[i], kUsage);
        return 2;
      }
    } else if (root.empty() && argv[i][0] != '-') {
      root = argv[i];
    } else {
      std::fprintf(stderr, "layercheck: unexpected argument %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (root.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    layercheck::layer_table table = layercheck::layer_table::read(std::filesystem::path(root) / "platform/layers.txt");
    std::vector<layercheck::violation> found = layercheck::check_tree(root, table, depends);
    for (const layercheck::violation& v : found) std::printf("%s:%d: %s\n", v.file.c_str(), v.line, v.what.c_str());
    if (!found.empty()) {
      std::printf("layercheck: %zu include(s) break the layering\n", found.size());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "layercheck: %s\n", e.what());
    return 2;
  }
}
