// The frame's test program's registration beyond its switches: an unregistration of nothing, a
// registration run twice, a program whose type library or AppID script cannot be read, and its
// exit codes.
#include <frame/local_server.h>

#include <innkeep/codepage.h>
#include <innkeep/registry_key.h>
#include <innkeep/typelib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "test_server_fixture.h"
#include "test_server_keys.h"

namespace frame::test {
namespace {

namespace fs = std::filesystem;

using Registration = TestServerClient;

// A copy of the test program in `folder` whose first `marker` after the first `after` begins
// with `with` instead; its full path.
fs::path damaged_copy(const std::string& folder, std::string_view after, std::string_view marker, char with) {
  std::ifstream original(TEST_SERVER_PATH, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
  const size_t start = bytes.find(after);
  const size_t at = start == std::string::npos ? start : bytes.find(marker, start);
  if (at == std::string::npos) throw std::runtime_error("the program holds no " + std::string(marker));
  bytes[at] = with;
  const fs::path program = copy_of_program(folder);
  std::ofstream(program, std::ios::binary | std::ios::trunc) << bytes;
  return program;
}

TEST_F(Registration, UnregisteringWhatWasNeverRegisteredSucceedsAndRegisteringTwiceIsHarmless) {
  const fs::path program = copy_of_program("bin");
  EXPECT_EQ(run_to_end(program, {"-UnregServer"}), 0);
  expect_unregistered();
  EXPECT_EQ(run_to_end(program, {"-RegServer"}), 0);
  EXPECT_EQ(run_to_end(program, {"-RegServer"}), 0);
  expect_registered(program);
}

TEST_F(Registration, AProgramWhoseLibraryCannotBeReadExitsWithTheLoadsFailureAndKeepsOnlyItsAppId) {
  // The embedded library's magic: it no longer reads.
  const fs::path program = damaged_copy("broken", "", "IKTL", 'X');
  const fs::path folder = program.parent_path();

  // Registration falls back on the ".tlb" beside the program, which is not there either: the
  // program answers that load's failure.
  ITypeLib* none = nullptr;
  const HRESULT load = LoadTypeLib(innkeep::to_utf16((folder / "TestServer.tlb").string()).c_str(), &none);
  ASSERT_TRUE(FAILED(load));
  const std::optional<int> status = run_to_end(program, {"-RegServer"});
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_EQ(*status, frame::exit_status(load));
  EXPECT_FALSE(key_exists(kClassKey)) << "the classes written before the library failed are taken back";
  EXPECT_FALSE(key_exists(kLibraryKey));
  EXPECT_EQ(innkeep::registry_text(HKEY_CLASSES_ROOT, kAppIdKey), "TestServer")
      << "the AppID script's run stays in effect";
}

TEST_F(Registration, AFailingAppIdScriptIsPassedOverAndTheClassesAndLibraryStillDecideTheExitCode) {
  // "val AppID ? s" under the program's AppID key: the AppID script no longer parses.
  const fs::path program = damaged_copy("appid", "'TestServer.EXE'", "= s", '?');
  EXPECT_EQ(run_to_end(program, {"-RegServer"}), 0);
  EXPECT_FALSE(key_exists(kProgramAppIdKey)) << "the AppID script failed";
  EXPECT_EQ(innkeep::registry_text(HKEY_CLASSES_ROOT, kClassKey + "\\LocalServer32"), program.string());
  EXPECT_TRUE(key_exists(kLibraryKey));
  EXPECT_EQ(run_to_end(program, {"-UnregServer"}), 0);
  EXPECT_FALSE(key_exists(kClassKey));
  EXPECT_FALSE(key_exists(kLibraryKey));
}

TEST(ExitStatus, IsTheResultsLowByteAndNeverZeroForAFailure) {
  struct Case {
    HRESULT result;
    int status;
  } cases[] = {
      {S_OK, 0},
      {S_FALSE, 1},
      {E_FAIL, 0x05},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0x02},
      {static_cast<HRESULT>(0x80040200), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(frame::exit_status(c.result), c.status) << std::hex << c.result;
}

}  // namespace
}  // namespace frame::test
