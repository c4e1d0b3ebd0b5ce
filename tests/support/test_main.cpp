#include "temp_root.h"

#include <innkeep/root.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace innkeep::test {
namespace {

std::string current_root;

std::string make_root() {
  std::string pattern = (std::filesystem::temp_directory_path() / "innkeep-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary root in " + pattern);
  return pattern;
}

void remove_root(const std::string& root) {
  if (std::getenv("INNKEEP_KEEP_TEST_ROOT") != nullptr) {
    std::fprintf(stderr, "kept the test's root %s\n", root.c_str());
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

// Gives each test a fresh root, and puts back what a test may change of how the root is found
// (the environment, the working folder) so that the next test starts as the first did.
class FreshRootPerTest : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    for (size_t i = 0; i < kSettings.size(); ++i) {
      const char* value = std::getenv(kSettings[i]);
      saved_[i] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    std::error_code ignored;
    folder_ = std::filesystem::current_path(ignored);
    current_root = make_root();
    setenv("INNKEEP_ROOT", current_root.c_str(), 1);
    // The platform lets go of what it kept of the previous test's root now, before the test's
    // first call (a module loaded through the old registry would otherwise stay loaded).
    innkeep::root_generation();
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    std::error_code ignored;
    std::filesystem::current_path(folder_, ignored);
    for (size_t i = 0; i < kSettings.size(); ++i) {
      if (saved_[i])
        setenv(kSettings[i], saved_[i]->c_str(), 1);
      else
        unsetenv(kSettings[i]);
    }
    remove_root(current_root);
    current_root.clear();
  }

 private:
  static constexpr std::array<const char*, 3> kSettings{"INNKEEP_ROOT", "XDG_STATE_HOME", "HOME"};
  std::array<std::optional<std::string>, kSettings.size()> saved_;
  std::filesystem::path folder_;
};

}  // namespace

const std::string& temp_root() { return current_root; }

}  // namespace innkeep::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  try {
    // A broken TMPDIR is the machine's fault, not a test's: say so once instead of failing each.
    std::filesystem::remove(innkeep::test::make_root());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "no temporary root for the tests: %s\n", error.what());
    return 1;
  }
  ::testing::UnitTest::GetInstance()->listeners().Append(new innkeep::test::FreshRootPerTest);
  return RUN_ALL_TESTS();
}
