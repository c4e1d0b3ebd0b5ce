// layercheck: holds the source tree to its include rules (layer_check.h); its usage is below.
// Prints each violation as FILE:LINE: WHAT and exits 1; exits 0 when there is none, and 2 for a
// wrong command line or a tree it cannot check (its layers.txt unreadable, say): the build's check
// then fails for what it is, not as if the tree broke the layering.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "layer_check.h"
#include "tool_usage.h"

namespace {

using innkeep::tools::usage_error;

constexpr innkeep::tools::tool_usage kUsage{
    "layercheck",
    "usage: layercheck ROOT [--depends LAYER=DEP,DEP,...]...\n"
    "Checks the includes of every source below ROOT against ROOT/platform/layers.txt and, for each\n"
    "layer given with --depends, against the layers it depends on.\n"};

constexpr int kExitCannotCheck = 2;

// "automation=base,kernel" into the map.
void add_depends(const std::string& argument, layercheck::layer_depends& depends) {
  size_t equals = argument.find('=');
  if (equals == std::string::npos || equals == 0)
    throw usage_error("--depends wants LAYER=DEP,DEP,..., not " + argument);
  std::set<std::string>& lower = depends[argument.substr(0, equals)];
  for (size_t start = equals + 1; start < argument.size();) {
    size_t comma = argument.find(',', start);
    if (comma == std::string::npos) comma = argument.size();
    if (comma > start) lower.insert(argument.substr(start, comma - start));
    start = comma + 1;
  }
}

int check(const std::filesystem::path& root, const std::optional<layercheck::layer_depends>& depends) {
  std::vector<layercheck::violation> found;
  try {
    found = layercheck::check_tree(root, layercheck::layer_table::read(root / "platform/layers.txt"), depends);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kUsage.name, e.what());
    return kExitCannotCheck;
  }
  for (const layercheck::violation& v : found) std::printf("%s:%d: %s\n", v.file.c_str(), v.line, v.what.c_str());
  if (found.empty()) return innkeep::tools::kExitDone;
  std::printf("%s: %zu include(s) break the layering\n", kUsage.name, found.size());
  return innkeep::tools::kExitFailed;
}

int run(const std::vector<std::string>& args) {
  std::string root;
  std::optional<layercheck::layer_depends> depends;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--depends") {
      if (!depends) depends.emplace();
      add_depends(innkeep::tools::option_value(args, i), *depends);
    } else if (root.empty() && args[i].rfind('-', 0) != 0) {
      root = args[i];
    } else {
      throw usage_error("unexpected argument " + args[i]);
    }
  }
  if (root.empty()) throw usage_error("a ROOT is needed");
  return check(root, depends);
}

}  // namespace

int main(int argc, char** argv) { return innkeep::tools::run_tool(kUsage, argc, argv, run); }
