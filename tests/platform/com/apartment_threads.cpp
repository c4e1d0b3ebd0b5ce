#include "apartment_threads.h"

#include <filesystem>

namespace innkeep::test {

size_t thread_count() {
  size_t count = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

bool wait_for_thread_count(size_t count) {
  // A joined thread leaves the kernel's list a moment after its join returns.
  auto deadline = std::chrono::steady_clock::now() + kBound;
  while (thread_count() > count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace innkeep::test
