// regsvr against the real deliverables: the registry entries they write (compared with checked-in
// exports), registering twice, unregistering exactly what was written, and failures.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "temp_root.h"

namespace {

// Runs the built regsvr and reg programs through the shell and judges them by exit status, error
// text and their effect on the exported registry. Most tests take a snapshot with export_lines
// before the step in question and another after it. Some compare the two whole, while others use
// added to keep just the lines that differ, with the build folder made neutral so that checked-in
// text can match. Paths go into the command lines unquoted, so the build folder and the test's
// root must not contain spaces or shell characters.
const std::string kBin = BIN_DIR;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// popen gives one pipe, used here for standard output, so standard error goes to a file that each
// call overwrites. Output is read to its end before pclose waits for the program, since a program
// with a full pipe would otherwise never finish. The error file is read after that, when it is
// complete. A program ended by a signal gives -1, which equals no expected status.
Outcome run(const std::string& command) {
  std::string err_path = innkeep::test::temp_root() + "/stderr.txt";
  FILE* pipe = popen((command + " 2>" + err_path).c_str(), "r");
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, read_file(err_path)};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::vector<std::string> export_lines() {
  Outcome exported = run(kBin + "/reg export HKCR");
  // An EXPECT, since ASSERT returns without a value and cannot be used in a function that returns
  // one. The test goes on with whatever was printed.
  EXPECT_EQ(exported.status, 0) << exported.err;
  return lines(exported.out);
}

// The export lines `after` has and `before` has not, with the build folder written as %BIN%.
std::vector<std::string> added(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  // Lines are compared in their original form, before the folder is replaced, so both snapshots
  // must come straight from export_lines. The result keeps the order of `after`.
  std::set<std::string> old(before.begin(), before.end());
  std::vector<std::string> result;
  for (std::string line : after) {
    if (old.count(line)) continue;
    // The search includes the slash but the replacement does not, so with a build folder of /b/bin
    // the text /b/bin/Quorvath.so becomes %BIN%/Quorvath.so, and a folder such as /b/bin2 is left
    // alone.
    for (size_t at; (at = line.find(kBin + "/")) != std::string::npos;) line.replace(at, kBin.size(), "%BIN%");
    result.push_back(line);
  }
  return result;
}

// The name serves three times: as the stem of the .so file, as the stem of the expected .txt file
// and as the suffix of the test's name.
struct Deliverable {
  const char* name;
  bool needs_platform_registrar;
  friend void PrintTo(const Deliverable& d, std::ostream* os) { *os << d.name; }
};

// The baseline is taken after the platform registration, so entries from that step do not count as
// written by the module. If that registration fails, the ASSERT ends SetUp and the test body does
// not run.
class Regsvr : public ::testing::TestWithParam<Deliverable> {
 protected:
  void SetUp() override {
    if (GetParam().needs_platform_registrar) {
      ASSERT_EQ(run(kBin + "/regsvr --platform").status, 0);
    }
    baseline_ = export_lines();
  }
  std::string module() const { return kBin + "/" + GetParam().name + ".so"; }
  std::vector<std::string> baseline_;
};

TEST_P(Regsvr, WritesExactlyTheExpectedEntries) {
  Outcome registered = run(kBin + "/regsvr " + module());
  ASSERT_EQ(registered.status, 0) << registered.err;
  // Vectors are compared, so the expected file must list its lines in the order of the export.
  EXPECT_EQ(added(baseline_, export_lines()),
            lines(read_file(std::string(EXPECTED_DIR) + "/" + GetParam().name + ".txt")));
}

TEST_P(Regsvr, RegisteringTwiceLeavesOneClassKey) {
  ASSERT_EQ(run(kBin + "/regsvr " + module()).status, 0);
  std::vector<std::string> once = export_lines();
  ASSERT_EQ(run(kBin + "/regsvr " + module()).status, 0);
  // The whole export is compared, so a second key, a changed value or a lost line would each fail
  // here.
  EXPECT_EQ(export_lines(), once);
}

TEST_P(Regsvr, UnregisteringRemovesWhatWasWrittenAndLeavesSharedParents) {
  ASSERT_EQ(run(kBin + "/regsvr " + module()).status, 0);
  Outcome unregistered = run(kBin + "/regsvr /u " + module());
  EXPECT_EQ(unregistered.status, 0) << unregistered.err;
  std::vector<std::string> after = export_lines();
  // Only the shared parents may stay behind, and nothing that was there before may go.
  for (const std::string& line : added(baseline_, after))
    EXPECT_TRUE(line == "HKCR\\CLSID" || line == "HKCR\\Interface" || line == "HKCR\\TypeLib") << line;
  // With the arguments swapped, the same helper yields the baseline lines that are now gone.
  for (const std::string& line : added(after, baseline_)) ADD_FAILURE() << "removed: " << line;
}

TEST_P(Regsvr, UnregisteringANeverRegisteredFileSucceedsAndChangesNothing) {
  Outcome unregistered = run(kBin + "/regsvr /u " + module());
  EXPECT_EQ(unregistered.status, 0) << unregistered.err;
  EXPECT_EQ(export_lines(), baseline_);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, Regsvr,
                         ::testing::Values(Deliverable{"Quorvath", false}, Deliverable{"Bravinstel", true},
                                           Deliverable{"Ostrupel", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Unlike the parameterized Bravinstel cases, this one does not run regsvr --platform first.
// 0x80040154 is REGDB_E_CLASSNOTREG.
TEST(RegsvrFailures, SystemRegistrarMissingFailsBravinstelAndRegistersNoLibrary) {
  std::vector<std::string> before = export_lines();
  Outcome registered = run(kBin + "/regsvr " + kBin + "/Bravinstel.so");
  EXPECT_EQ(registered.status, 1);
  EXPECT_NE(registered.err.find("0x80040154"), std::string::npos) << registered.err;
  EXPECT_NE(registered.err.find("Class not registered"), std::string::npos) << registered.err;
  EXPECT_EQ(export_lines(), before) << "the failing class script stops before anything is written";
}

// A copy of a deliverable in the test's root with the one place that starts with `magic` broken,
// so that what it marks cannot be read.
std::string damaged_copy(const std::string& name, const std::string& magic) {
  std::string bytes = read_file(kBin + "/" + name);
  size_t at = bytes.find(magic);
  EXPECT_NE(at, std::string::npos) << magic;
  // A second match would mean that the byte changed below might belong to something other than the
  // intended structure.
  EXPECT_EQ(bytes.find(magic, at + 1), std::string::npos) << magic << " is not where it is expected alone";
  // Overwriting one byte, as in IKTL to XKTL, keeps the file's size and every offset in it. The
  // check is needed because a failed EXPECT does not stop the function, and npos is no valid
  // index.
  if (at != std::string::npos) bytes[at] = 'X';
  std::string path = innkeep::test::temp_root() + "/" + name;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before regsvr opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(RegsvrFailures, AModuleWhoseTypeLibraryIsDamagedRegistersNothing) {
  std::vector<std::string> before = export_lines();
  Outcome registered = run(kBin + "/regsvr " + damaged_copy("Quorvath.so", "IKTL"));
  EXPECT_EQ(registered.status, 1);
  EXPECT_NE(registered.err.find("DllRegisterServer"), std::string::npos) << registered.err;
  EXPECT_EQ(export_lines(), before) << "the classes written before the library failed are taken back";
}

// The platform's own registration names its hand-written proxy/stub classes for the platform
// interfaces that other processes call, and serves those classes from the platform library.
TEST(RegsvrPlatform, NamesTheProxyStubClassesOfThePlatformsInterfaces) {
  ASSERT_EQ(run(kBin + "/regsvr --platform").status, 0);
  std::vector<std::string> registered = export_lines();
  auto has = [&](const std::string& line) {
    return std::find(registered.begin(), registered.end(), line) != registered.end();
  };
  // Each pair is checked in two steps: the interface key must name the proxy/stub class, and that
  // class's InprocServer32 must name the platform library.
  struct Marshaled {
    const char* iid;
    const char* proxy_stub;
  } interfaces[] = {
      {"{00000001-0000-0000-C000-000000000046}", "{00000320-0000-0000-C000-000000000046}"},  // IClassFactory
      {"{DF0B3D60-548F-101B-8E65-08002B2BD119}", "{F85C761D-2E50-4987-96D6-42B9AEC57F8B}"},  // ISupportErrorInfo
  };
  for (const Marshaled& marshaled : interfaces) {
    std::string proxy_stub = std::string("HKCR\\Interface\\") + marshaled.iid + "\\ProxyStubClsid32";
    EXPECT_TRUE(has(proxy_stub + " = \"" + marshaled.proxy_stub + "\"")) << proxy_stub;
    std::string server = std::string("HKCR\\CLSID\\") + marshaled.proxy_stub + "\\InprocServer32";
    EXPECT_TRUE(has(server + " = \"" + kBin + "/libinnkeep_platform.so\"")) << server;
  }
}

// The intact module is registered first, so there are entries to lose. The damaged copy has the
// same file name but lies in the test's root.
TEST(RegsvrFailures, UnregisteringAModuleWhoseResourcesCannotBeReadFailsAndRemovesNothing) {
  ASSERT_EQ(run(kBin + "/regsvr " + kBin + "/Quorvath.so").status, 0);
  std::vector<std::string> registered = export_lines();
  Outcome unregistered = run(kBin + "/regsvr /u " + damaged_copy("Quorvath.so", "IKRS"));
  EXPECT_EQ(unregistered.status, 1) << "a failure is never reported as success";
  EXPECT_NE(unregistered.err.find("DllUnregisterServer"), std::string::npos) << unregistered.err;
  EXPECT_EQ(export_lines(), registered);
}

// Status 1 means that the file could not be registered, and 2 that the command line was wrong.
TEST(RegsvrFailures, FilesThatAreNotServersAndBadUsageAreReported) {
  Outcome missing = run(kBin + "/regsvr " + innkeep::test::temp_root() + "/Missing.so");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Missing.so"), std::string::npos);
  std::string text_file = innkeep::test::temp_root() + "/README.md";
  std::ofstream(text_file) << "# not a module\n";
  Outcome not_a_module = run(kBin + "/regsvr " + text_file);
  EXPECT_EQ(not_a_module.status, 1);
  // 0x800700C1 is Win32 error 193 (0xC1) as an HRESULT. The %1 is the system message's own
  // placeholder, expected here unfilled.
  EXPECT_NE(not_a_module.err.find("0x800700C1 %1 is not a valid Win32 application."), std::string::npos)
      << not_a_module.err;
  Outcome not_a_server = run(kBin + "/regsvr " + kBin + "/libinnkeep_platform.so");
  EXPECT_EQ(not_a_server.status, 1);
  EXPECT_NE(not_a_server.err.find("DllRegisterServer"), std::string::npos) << not_a_server.err;
  EXPECT_EQ(run(kBin + "/regsvr").status, 2);
  EXPECT_EQ(run(kBin + "/regsvr /x a b").status, 2);
}

}  // namespace
