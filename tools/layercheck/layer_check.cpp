/*
 * Walks a source tree once, resolves each #include to files of that tree and judges it by where
 * the two files sit. The tree constructor gathers the sources, the folders with a CMakeLists.txt
 * and the names of generated headers; check() then compares the layer table with the public
 * headers and goes through the sources. For an include, candidates() lists what the name may mean,
 * reachable() applies the folder rules, and check_layers() the layer rules for public headers.
 * Violations collect in found_, which check() moves out, so one object serves one check.
 */
#include "layer_check.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>

#include "include_lines.h"

namespace layercheck {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPublicHeaders = "platform/include/innkeep/";
constexpr std::string_view kInternalHeaders = "internal/";

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of throwing.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_source(const fs::path& file) {
  static const std::set<std::string> kExtensions = {".h", ".hpp", ".c", ".cc", ".cpp"};
  return kExtensions.count(file.extension().string()) != 0;
}

// The prefix test covers build, build-debug and whatever else begins with build.
bool skipped_folder(const std::string& name) {
  return name.empty() || name[0] == '.' || starts_with(name, "build") || name == "node_modules";
}

// The empty string stands for the root: it is the parent of a top-level file and the point where
// folder_of() stops climbing.
std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Where a file sits, as far as the rules go.
enum class side { layer, public_header, platform_program, tool, test, bench, system };

struct place {
  side where = side::system;
  std::string folder;  // the folder whose CMakeLists.txt covers the file
  std::string layer;   // of a layer's source or a public header ("" for a header the table lacks)
};

bool in_platform(const place& p) {
  return p.where == side::layer || p.where == side::public_header || p.where == side::platform_program;
}

class tree {
 public:
  tree(const fs::path& root, const layer_table& table, const std::optional<layer_depends>& depends)
      : root_(root), table_(table), depends_(depends) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      std::string relative = fs::relative(it->path(), root).generic_string();
      if (it->is_directory()) {
        // The folder itself is still visited as an entry; this only keeps the walk from descending
        // into it.
        if (skipped_folder(it->path().filename().string())) it.disable_recursion_pending();
      } else if (it->is_regular_file()) {
        if (it->path().filename() == "CMakeLists.txt") folders_.insert(parent_of(relative));
        if (is_source(it->path())) sources_.push_back(relative);
        if (it->path().extension() == ".idl" && parent_of(relative) == "contracts")
          generated_.insert(it->path().stem().string() + ".h");
      }
    }
    // exists() does a binary search on this list, so it must be sorted before the first lookup.
    std::sort(sources_.begin(), sources_.end());
  }

  std::vector<violation> check() {
    check_table();
    for (const std::string& file : sources_) check_file(file);
    std::sort(found_.begin(), found_.end(), [](const violation& a, const violation& b) {
      return a.file != b.file ? a.file < b.file : a.line < b.line;
    });
    return std::move(found_);
  }

 private:
  const fs::path root_;
  const layer_table& table_;
  const std::optional<layer_depends>& depends_;
  std::set<std::string> folders_;
  std::vector<std::string> sources_;
  std::set<std::string> generated_;  // the headers tools/idl writes from contracts/*.idl
  std::vector<violation> found_;

  bool exists(const std::string& relative) const {
    return std::binary_search(sources_.begin(), sources_.end(), relative);
  }

  // Climbs from the file's directory to the nearest one with a CMakeLists.txt: if only
  // platform/base has one, platform/base/src/a.cpp belongs to platform/base. With no match the
  // result is empty, the root.
  std::string folder_of(const std::string& file) const {
    std::string folder = parent_of(file);
    while (!folder.empty() && folders_.count(folder) == 0) folder = parent_of(folder);
    return folder;
  }

  // Public headers are tested first because they also lie below platform/, and their layer comes
  // from the table, not from the path. A path that no branch claims keeps the default,
  // side::system.
  place place_of(const std::string& file) const {
    place p;
    p.folder = folder_of(file);
    if (starts_with(file, kPublicHeaders)) {
      p.where = side::public_header;
      p.layer = table_.owner(file.substr(kPublicHeaders.size()));
    } else if (starts_with(p.folder, "platform/")) {
      std::string name = p.folder.substr(std::string_view("platform/").size());
      // Only the first component names the layer: the folder platform/kernel/sub gives kernel. A
      // name the table does not rank belongs to a platform program.
      name = name.substr(0, name.find('/'));
      p.where = table_.rank(name) >= 0 ? side::layer : side::platform_program;
      if (p.where == side::layer) p.layer = name;
    } else if (starts_with(file, "platform/")) {
      p.where = side::platform_program;
    } else if (starts_with(file, "tools/")) {
      p.where = side::tool;
    } else if (starts_with(file, "tests/")) {
      p.where = side::test;
    } else if (starts_with(file, "bench/")) {
      p.where = side::bench;
    }
    return p;
  }

  // Whether `from` may include `target`, a file of the tree, as far as folders go.
  bool reachable(const place& from, const std::string& target) const {
    if (starts_with(target, kPublicHeaders)) return true;
    std::string folder = folder_of(target);
    // A platform program (the desktop server) is a tool as well: it shares the tools' command-line kit.
    if (from.where == side::platform_program && folder == "tools/support") return true;
    // The tools/support exception has to come before this line, which turns a platform file away
    // from whatever lies outside platform/.
    if (in_platform(from) && !starts_with(target, "platform/")) return false;
    if (folder == from.folder) return true;
    if (starts_with(target, folder + "/include/")) return true;
    switch (from.where) {
      // For a test in the folder tests/platform/kernel, "tests/" + "platform/kernel" equals its
      // own folder, which opens the private headers of platform/kernel to it.
      case side::test: return starts_with(folder, "tests/") || "tests/" + folder == from.folder;
      case side::tool: return folder == "tools/support";
      case side::bench: return folder == "bench/support" || "bench/" + folder == from.folder;
      default: return false;
    }
  }

  void report(const std::string& file, int line, std::string what) { found_.push_back({file, line, std::move(what)}); }

  // Compares both ways: a header the table names must exist, and an existing public header must
  // have an owner.
  void check_table() {
    for (const auto& [header, layer] : table_.owners())
      if (!exists(std::string(kPublicHeaders) + header))
        report("platform/layers.txt", 0,
               layer + " owns " + header + ", which is not in " + std::string(kPublicHeaders));
    for (const std::string& file : sources_)
      if (starts_with(file, kPublicHeaders) && table_.owner(file.substr(kPublicHeaders.size())).empty())
        report(file, 0, "no layer owns this header: name it in platform/layers.txt");
  }

  std::string read(const std::string& file) const {
    std::ifstream in(root_ / file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The files of the tree that an include of `name` may mean, nearest first.
  std::vector<std::string> candidates(const std::string& file, const include_line& include) const {
    if (starts_with(include.name, "innkeep/")) {
      std::string header = "platform/include/" + include.name;
      return exists(header) ? std::vector<std::string>{header} : std::vector<std::string>{};
    }
    if (!include.angled) {
      // Normalizing turns ../support/a.h in tools/rc/b.cpp into tools/support/a.h, the form
      // sources_ holds. A hit here ends the search, as the preprocessor looks beside the including
      // file first for a quoted name.
      std::string beside = (fs::path(parent_of(file)) / include.name).lexically_normal().generic_string();
      if (exists(beside)) return {beside};
    }
    if (generated_.count(include.name) != 0) return {};
    std::vector<std::string> found;
    // The leading slash makes the match fall on whole path components: table.h matches
    // tools/x/table.h but not tools/x/layer_table.h. The build's include paths are not known here,
    // so each match is kept.
    const std::string tail = "/" + include.name;
    for (const std::string& source : sources_)
      if (source == include.name || (source.size() > tail.size() && source.ends_with(tail))) found.push_back(source);
    return found;
  }

  void check_file(const std::string& file) {
    const place from = place_of(file);
    for (const include_line& include : include_lines(read(file))) {
      std::vector<std::string> options = candidates(file, include);
      if (options.empty()) continue;  // a system or generated header
      // One reachable candidate is enough to accept the include; if there is none, the first
      // candidate stands for them all in the message.
      auto usable = std::find_if(options.begin(), options.end(),
                                 [&](const std::string& target) { return reachable(from, target); });
      if (usable == options.end()) {
        const std::string& target = options.front();
        if (in_platform(from) && !starts_with(target, "platform/"))
          report(file, include.line, "the platform includes " + target + ", which lies outside it");
        else
          report(file, include.line, "reaches into the private headers of " + folder_of(target) + "/ (" + target + ")");
        continue;
      }
      if (starts_with(*usable, kPublicHeaders))
        check_layers(file, include.line, from, usable->substr(kPublicHeaders.size()));
    }
  }

  void check_layers(const std::string& file, int line, const place& from, const std::string& header) {
    const std::string owner = table_.owner(header);
    if (owner.empty()) return;  // reported with the header itself
    if (starts_with(header, kInternalHeaders) && from.where == side::system) {
      report(file, line, "the system includes innkeep/" + header + ", the platform's internal API");
      return;
    }
    // Tools, tests, benchmarks, platform programs and the system carry no layer, so ranks do not
    // bind them.
    if (from.layer.empty()) return;
    // Ranks count from 0 at the bottom: with base at 0 and kernel at 1, a base file including a
    // kernel header gives 1 > 0 and is reported, while the other direction passes.
    if (table_.rank(owner) > table_.rank(from.layer)) {
      report(file, line,
             "the " + from.layer + " layer includes innkeep/" + header + " of " + owner + ", a layer above it");
      return;
    }
    // DEPENDS binds a layer's own sources, not the public headers. Once depends is given, a layer
    // missing from it counts as listing nothing.
    if (from.where == side::layer && depends_ && owner != from.layer) {
      auto listed = depends_->find(from.layer);
      if (listed == depends_->end() || listed->second.count(owner) == 0)
        report(file, line,
               "the " + from.layer + " layer includes innkeep/" + header + " of " + owner +
                   ", which its CMakeLists.txt does not list in DEPENDS");
    }
  }
};

}  // namespace

std::vector<violation> check_tree(const fs::path& root, const layer_table& table,
                                  const std::optional<layer_depends>& depends) {
  return tree(root, table, depends).check();
}

}  // namespace layercheck
