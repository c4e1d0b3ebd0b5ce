/*
 * Appends bytes to a vector under a mutex and hands the object out as a ByteSink, so callers reach
 * write through the vtable.
 */
#include "locked_vector.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace {

class LockedVector : public ByteSink {
 public:
  void write(const void* bytes, size_t size) override {
    std::lock_guard lock(mutex_);
    auto* p = static_cast<const uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), p, p + size);
  }

 private:
  std::mutex mutex_;
  std::vector<uint8_t> bytes_;
};

}  // namespace

std::unique_ptr<ByteSink> make_locked_vector() { return std::make_unique<LockedVector>(); }
