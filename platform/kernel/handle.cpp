#include "handle.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

namespace innkeep::kernel {
namespace {

// Handle value: generation in the high 32 bits, (slot index + 1) * 4 in the low ones, so no
// handle is null or INVALID_HANDLE_VALUE and the low two bits stay clear as callers expect.
struct Slot {
  uint32_t generation = 1;
  std::shared_ptr<KernelObject> object;
};

class HandleTable {
 public:
  HANDLE add(std::shared_ptr<KernelObject> object) {
    std::lock_guard lock(mutex_);
    size_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      // Room on the free list for every slot, made now: closing a handle then needs no memory.
      free_.reserve(slots_.size() + 1);
      index = slots_.size();
      slots_.emplace_back();
    }
    slots_[index].object = std::move(object);
    return encode(index, slots_[index].generation);
  }

  // Shared: the threads of a wait and its set() look their handles up at the same time.
  std::shared_ptr<KernelObject> find(HANDLE handle) {
    std::shared_lock lock(mutex_);
    Slot* slot = lookup(handle);
    return slot != nullptr ? slot->object : nullptr;
  }

  // The object is destroyed outside the lock: its destructor may take other locks.
  std::shared_ptr<KernelObject> remove(HANDLE handle) {
    std::lock_guard lock(mutex_);
    Slot* slot = lookup(handle);
    if (slot == nullptr) return nullptr;
    std::shared_ptr<KernelObject> object = std::move(slot->object);
    slot->object.reset();
    if (++slot->generation == 0) slot->generation = 1;
    free_.push_back(static_cast<size_t>(slot - slots_.data()));
    return object;
  }

 private:
  std::shared_mutex mutex_;
  std::vector<Slot> slots_;
  std::vector<size_t> free_;

  static HANDLE encode(size_t index, uint32_t generation) {
    uint64_t value = (static_cast<uint64_t>(generation) << 32) | ((static_cast<uint64_t>(index) + 1) << 2);
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  }

  Slot* lookup(HANDLE handle) {
    auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    uint32_t low = static_cast<uint32_t>(value);
    if ((low & 3) != 0 || low == 0) return nullptr;
    size_t index = (low >> 2) - 1;
    if (index >= slots_.size()) return nullptr;
    Slot& slot = slots_[index];
    if (slot.object == nullptr || slot.generation != static_cast<uint32_t>(value >> 32)) return nullptr;
    return &slot;
  }
};

HandleTable& table() {
  static auto* instance = new HandleTable;  // outlives every thread still closing handles at exit
  return *instance;
}

}  // namespace

HANDLE add_handle(std::shared_ptr<KernelObject> object) { return table().add(std::move(object)); }

std::shared_ptr<KernelObject> find_handle(HANDLE handle) {
  auto object = table().find(handle);
  if (object == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

bool remove_handle(HANDLE handle) {
  if (table().remove(handle) != nullptr) return true;
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

}  // namespace innkeep::kernel
