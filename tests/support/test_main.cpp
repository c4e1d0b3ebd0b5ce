#include "temp_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace innkeep::test {
namespace {

std::string make_root() {
  std::string pattern = (std::filesystem::temp_directory_path() / "innkeep-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary root in " + pattern);
  setenv("INNKEEP_ROOT", pattern.c_str(), 1);
  return pattern;
}

class TempRootEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (std::getenv("INNKEEP_KEEP_TEST_ROOT") == nullptr) {
      std::error_code ignored;
      std::filesystem::remove_all(temp_root(), ignored);
    }
  }
};

}  // namespace

const std::string& temp_root() {
  static const std::string root = make_root();
  return root;
}

}  // namespace innkeep::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  try {
    innkeep::test::temp_root();
  } catch (const std::exception& error) {
    // A broken TMPDIR is the machine's fault, not a test's: say so instead of aborting.
    std::fprintf(stderr, "no temporary root for the tests: %s\n", error.what());
    return 1;
  }
  ::testing::AddGlobalTestEnvironment(new innkeep::test::TempRootEnvironment);
  return RUN_ALL_TESTS();
}
