/*
 * The first bench_root call creates a temporary directory and sets INNKEEP_ROOT to it, so it must
 * precede whatever reads that variable; later calls return the same path, and exit removes the
 * directory unless INNKEEP_KEEP_TEST_ROOT is set.
 */
#include "bench_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace innkeep::bench {
namespace {

// A static, so that exit() from anywhere (benchmark's --help, say) still removes it.
class Root {
 public:
  Root() {
    std::error_code error;
    path_ = (std::filesystem::temp_directory_path(error) / "innkeep-bench-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so path_ then holds the real name.
    if (!error && mkdtemp(path_.data()) == nullptr) error.assign(errno, std::generic_category());
    if (error) {
      std::fprintf(stderr, "cannot create a temporary root %s: %s\n", path_.c_str(), error.message().c_str());
      std::exit(1);
    }
    setenv("INNKEEP_ROOT", path_.c_str(), 1);
  }
  ~Root() {
    if (std::getenv("INNKEEP_KEEP_TEST_ROOT") == nullptr) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

const std::string& bench_root() {
  static const Root root;
  return root.path();
}

}  // namespace innkeep::bench
