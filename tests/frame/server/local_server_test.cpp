// The frame's test program's registration beyond its switches: an unregistration of nothing, a
// registration run twice, a program whose type library cannot be read, and its exit codes.
#include <frame/local_server.h>

#include <innkeep/codepage.h>
#include <innkeep/registry_key.h>
#include <innkeep/typelib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "test_server_fixture.h"
#include "test_server_keys.h"

namespace frame::test {
namespace {

namespace fs = std::filesystem;

using Registration = TestServerClient;

TEST_F(Registration, UnregisteringWhatWasNeverRegisteredSucceedsAndRegisteringTwiceIsHarmless) {
  const fs::path program = copy_of_program("bin");
  EXPECT_EQ(run_to_end(program, {"-UnregServer"}), 0);
  expect_unregistered();
  EXPECT_EQ(run_to_end(program, {"-RegServer"}), 0);
  EXPECT_EQ(run_to_end(program, {"-RegServer"}), 0);
  expect_registered(program);
}

TEST_F(Registration, AProgramWhoseLibraryCannotBeReadExitsWithTheLoadsFailureAndKeepsOnlyItsAppId) {
  std::ifstream original(TEST_SERVER_PATH, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
  const size_t library = bytes.find("IKTL");
  ASSERT_NE(library, std::string::npos);
  bytes[library] = 'X';  // the embedded library's magic: it no longer reads
  const fs::path program = copy_of_program("broken");
  const fs::path folder = program.parent_path();
  std::ofstream(program, std::ios::binary | std::ios::trunc) << bytes;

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
