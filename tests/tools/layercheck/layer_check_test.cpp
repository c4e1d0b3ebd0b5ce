// The layer check over small trees written for each case: one that keeps every rule, and the
// same tree with one file added or changed that breaks a rule.
#include "layer_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "temp_root.h"

namespace layercheck {

// Lets googletest print violations readably when a comparison fails. It is found by
// argument-dependent lookup, so it must stay in layercheck itself: inside the unnamed namespace
// below it would not be found.
void PrintTo(const violation& v, std::ostream* out) { *out << v.file << ":" << v.line << ": " << v.what; }

namespace {

namespace fs = std::filesystem;
using files_t = std::map<std::string, std::string>;

// The caller supplies the quotes or angle brackets. Each call gives exactly one line, so in a file
// built by joining calls the nth include is on line n, which is what the expected line numbers
// rely on.
std::string include(const std::string& name) { return "#include " + name + "\n"; }

// base <- kernel <- com; kernel owns an internal header; frame and reservation are the system.
files_t good_tree() {
  // Maps each path to its file's text. A CMakeLists.txt marks a folder as a unit with private
  // headers of its own; kernel/cache has none, so its header counts as platform/kernel's. Several
  // entries are there to be permitted: tests and benches read the private headers of the unit they
  // mirror, desktop is in no layer yet uses com and an internal header, and quorvath.h matches no
  // file in the tree.
  return {
      {"CMakeLists.txt", ""},
      {"platform/CMakeLists.txt", ""},
      {"platform/layers.txt",
       "# order\nbase: types.h\n      guid.h\nkernel: registry.h internal/store.h\ncom: class_factory.h\n"},
      {"platform/include/innkeep/types.h", "#pragma once\n"},
      {"platform/include/innkeep/guid.h", include("\"types.h\"")},
      {"platform/include/innkeep/registry.h", include("\"types.h\"")},
      {"platform/include/innkeep/internal/store.h", include("<innkeep/registry.h>")},
      {"platform/include/innkeep/class_factory.h", include("\"guid.h\"") + include("\"registry.h\"")},
      {"platform/base/CMakeLists.txt", ""},
      {"platform/base/guid.cpp", include("<innkeep/guid.h>") + include("\"guid_text.h\"") + include("<string>")},
      {"platform/base/guid_text.h", ""},
      {"platform/kernel/CMakeLists.txt", ""},
      {"platform/kernel/registry.cpp",
       include("<innkeep/registry.h>") + include("<innkeep/internal/store.h>") + include("\"cache/registry_cache.h\"")},
      {"platform/kernel/cache/registry_cache.h", include("\"../store_row.h\"")},
      {"platform/kernel/store_row.h", ""},
      {"platform/com/CMakeLists.txt", ""},
      {"platform/com/activation.cpp", include("<innkeep/class_factory.h>") + include("<innkeep/registry.h>")},
      {"platform/desktop/CMakeLists.txt", ""},
      {"platform/desktop/server.cpp",
       include("<innkeep/class_factory.h>") + include("<innkeep/internal/store.h>") + include("\"depfile.h\"")},
      {"tools/rc/CMakeLists.txt", ""},
      {"tools/rc/main.cpp", include("<innkeep/internal/store.h>") + include("\"lexer.h\"") + include("\"depfile.h\"")},
      {"tools/rc/lexer.h", ""},
      {"tools/support/CMakeLists.txt", ""},
      {"tools/support/depfile.h", ""},
      {"tests/support/CMakeLists.txt", ""},
      {"tests/support/temp_root.h", ""},
      {"tests/platform/kernel/CMakeLists.txt", ""},
      {"tests/platform/kernel/registry_test.cpp",
       include("\"registry_cache.h\"") + include("\"temp_root.h\"") + include("<innkeep/internal/store.h>")},
      {"tests/tools/rc/CMakeLists.txt", ""},
      {"tests/tools/rc/rc_test.cpp", include("\"lexer.h\"") + include("\"registry_test_support.h\"")},
      {"tests/platform/kernel/registry_test_support.h", ""},
      {"bench/kernel/CMakeLists.txt", ""},
      {"bench/support/CMakeLists.txt", ""},
      {"bench/support/ratio_report.h", ""},
      {"bench/kernel/registry_bench.cpp", include("\"ratio_report.h\"") + include("<innkeep/internal/store.h>")},
      {"frame/CMakeLists.txt", ""},
      {"frame/include/frame/module.h", include("<innkeep/class_factory.h>")},
      {"contracts/CMakeLists.txt", ""},
      {"contracts/quorvath.idl", ""},
      {"reservation/CMakeLists.txt", ""},
      {"reservation/reservation.cpp",
       include("<frame/module.h>") + include("<quorvath.h>") + include("\"reservation.h\"")},
      {"reservation/reservation.h", ""},
      // Never looked at: build output and the browser tests' packages.
      {"build/platform/base/generated.cpp", include("<innkeep/registry.h>")},
      {"tests/browser/node_modules/x/x.h", include("\"registry_cache.h\"")},
  };
}

// Each layer lists every layer below it, so with this map the DEPENDS rule forbids nothing that
// the order in layers.txt allows. A test that wants the rule to bite has to narrow it.
const layer_depends kDepends = {{"base", {}}, {"kernel", {"base"}}, {"com", {"base", "kernel"}}};

// Writes a map of files to disk as a real tree and runs the check on it, so a test only edits a
// copy of good_tree() and compares the violations.
class LayerCheck : public ::testing::Test {
 protected:
  fs::path write(const files_t& files) {
    // Every call gets a folder of its own; otherwise a file added for one case would still be
    // there for the next.
    fs::path root = fs::path(innkeep::test::temp_root()) / ("tree" + std::to_string(trees_++));
    for (const auto& [name, text] : files) {
      // The map holds files only, so their parent folders are made on the way. Doing this again
      // for a folder that exists is harmless.
      fs::create_directories((root / name).parent_path());
      std::ofstream(root / name, std::ios::binary) << text;
    }
    return root;
  }
  // Passing std::nullopt is not the same as passing an empty map: it means that no DEPENDS lists
  // are known at all.
  std::vector<violation> check(const files_t& files, const std::optional<layer_depends>& depends = kDepends) {
    fs::path root = write(files);
    // The table is read from the written tree, so a test changes the layers by editing the
    // platform/layers.txt entry of its map.
    return check_tree(root, layer_table::read(root / "platform/layers.txt"), depends);
  }

 private:
  // Starts at 0 for each test, because googletest constructs a new fixture every time; the number
  // tells apart only the trees of one test.
  int trees_ = 0;
};

TEST_F(LayerCheck, ATreeThatKeepsTheRulesPasses) {
  EXPECT_EQ(check(good_tree()), std::vector<violation>{});
  EXPECT_EQ(check(good_tree(), std::nullopt), std::vector<violation>{});
}

TEST_F(LayerCheck, EachBrokenRuleIsReportedAtItsInclude) {
  struct Case {
    const char* file;
    std::string text;
    int line;
    const char* what;
  };
  const Case cases[] = {
      {"platform/base/variant.cpp", include("<string>") + include("<innkeep/registry.h>"), 2,
       "the base layer includes innkeep/registry.h of kernel, a layer above it"},
      {"platform/include/innkeep/guid.h", include("\"types.h\"") + include("\"class_factory.h\""), 2,
       "the base layer includes innkeep/class_factory.h of com, a layer above it"},
      {"platform/kernel/lookup.cpp", include("\"innkeep/class_factory.h\""), 1,
       "the kernel layer includes innkeep/class_factory.h of com, a layer above it"},
      {"tools/rc/lexer.cpp", include("\"registry_cache.h\""), 1,
       "reaches into the private headers of platform/kernel/ (platform/kernel/cache/registry_cache.h)"},
      {"platform/com/marshal.cpp", include("\"store_row.h\""), 1,
       "reaches into the private headers of platform/kernel/ (platform/kernel/store_row.h)"},
      {"platform/com/marshal.cpp", include("\"../kernel/store_row.h\""), 1,
       "reaches into the private headers of platform/kernel/ (platform/kernel/store_row.h)"},
      {"tests/platform/com/activation_test.cpp", include("\"guid_text.h\""), 1,
       "reaches into the private headers of platform/base/ (platform/base/guid_text.h)"},
      {"bench/com/activation_bench.cpp", include("\"lexer.h\""), 1,
       "reaches into the private headers of tools/rc/ (tools/rc/lexer.h)"},
      {"tools/idl/main.cpp", include("\"temp_root.h\""), 1,
       "reaches into the private headers of tests/support/ (tests/support/temp_root.h)"},
      {"frame/module.cpp", include("<frame/module.h>") + include("<innkeep/internal/store.h>"), 2,
       "the system includes innkeep/internal/store.h, the platform's internal API"},
      {"platform/kernel/module.cpp", include("<frame/module.h>"), 1,
       "the platform includes frame/include/frame/module.h, which lies outside it"},
      {"platform/kernel/module.cpp", include("\"depfile.h\""), 1,
       "the platform includes tools/support/depfile.h, which lies outside it"},
      {"platform/include/innkeep/window.h", "", 0, "no layer owns this header: name it in platform/layers.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A fresh copy for each case keeps the faults from adding up.
    files_t files = good_tree();
    files[c.file] = c.text;
    // These folders are not in the good tree. Without a CMakeLists.txt of their own, the nearest
    // one above them would be the root's, and the new file would not stand in a unit that matches
    // its folder.
    if (std::string(c.file).find("tests/platform/com/") == 0) files["tests/platform/com/CMakeLists.txt"] = "";
    if (std::string(c.file).find("bench/com/") == 0) files["bench/com/CMakeLists.txt"] = "";
    if (std::string(c.file).find("tools/idl/") == 0) files["tools/idl/CMakeLists.txt"] = "";
    EXPECT_EQ(check(files), (std::vector<violation>{{c.file, c.line, c.what}}));
  }
}

TEST_F(LayerCheck, ALayerIncludesOnlyFromTheLayersItDependsOn) {
  layer_depends depends = kDepends;
  depends["com"] = {"base"};
  EXPECT_EQ(check(good_tree(), depends),
            (std::vector<violation>{{"platform/com/activation.cpp", 2,
                                     "the com layer includes innkeep/registry.h of kernel, which its CMakeLists.txt "
                                     "does not list in DEPENDS"}}));
  // Without the build's DEPENDS the order alone is checked.
  EXPECT_EQ(check(good_tree(), std::nullopt), std::vector<violation>{});
}

TEST_F(LayerCheck, TheTableMustNameExactlyTheHeadersThereAre) {
  files_t files = good_tree();
  // An indented line continues the layer before it, so ghost.h goes to com, the last one in the
  // table. The opposite fault, a header that no layer names, is the window.h case above.
  files["platform/layers.txt"] += "      ghost.h\n";
  EXPECT_EQ(check(files), (std::vector<violation>{{"platform/layers.txt", 0,
                                                   "com owns ghost.h, which is not in platform/include/innkeep/"}}));
}

// The program CTest runs: its exit status and output are what makes the build's check fail.
TEST_F(LayerCheck, TheProgramFailsWithEachViolationAndPassesAGoodTree) {
  auto run = [](const fs::path& root) {
    // Standard error is merged into standard output, so one string holds everything the program
    // says. The root is not quoted and must contain no spaces.
    std::string command = std::string(LAYERCHECK_PROGRAM) + " " + root.string() + " --depends com=base,kernel 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // pclose waits for the program and returns its wait status, so it comes after the output has
    // been read to its end.
    int status = pclose(pipe);
    return std::make_pair(WEXITSTATUS(status), output);
  };
  // A good tree must give no output at all, not just exit code 0.
  EXPECT_EQ(run(write(good_tree())), std::make_pair(0, std::string()));

  files_t files = good_tree();
  files["platform/com/activation.cpp"] += include("\"../kernel/store_row.h\"");
  EXPECT_EQ(run(write(files)),
            std::make_pair(1, std::string("platform/com/activation.cpp:3: reaches into the private headers of "
                                          "platform/kernel/ (platform/kernel/store_row.h)\n"
                                          "layercheck: 1 include(s) break the layering\n")));

  files = good_tree();
  // A table that cannot be parsed is told apart from a broken layering by exit code 2. The message
  // is only searched for, since the full path of layers.txt comes before it.
  files["platform/layers.txt"] = "base: types.h\nbase: guid.h\n";
  auto [status, output] = run(write(files));
  EXPECT_EQ(status, 2);
  EXPECT_NE(output.find("layers.txt:2: the layer base is named twice"), std::string::npos) << output;
}

}  // namespace
}  // namespace layercheck
