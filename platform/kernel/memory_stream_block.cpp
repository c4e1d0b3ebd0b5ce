/*
 * Implements the Global* memory calls over a process-wide table that maps each HGLOBAL to a shared
 * block of bytes. A handle is a key, not an address: GlobalLock looks up the block and returns the
 * pointer to its bytes. The table's mutex covers only the lookup, and each block's own mutex then
 * guards its bytes and lock count.
 */
#include "memory_stream_block.h"

#include <innkeep/entry_guard.h>
#include <innkeep/win32_error.h>

#include <new>
#include <unordered_map>

namespace innkeep::kernel {
namespace {

class BlockTable {
 public:
  HGLOBAL add(std::shared_ptr<MemoryBlock> block) {
    std::lock_guard lock(mutex_);
    // Counted from a high, aligned base so the handles look like no other kind of handle and
    // never repeat.
    HGLOBAL handle = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(next_));
    // Handles run 0x7A0000000010, 0x7A0000000020 and so on; a freed value is not handed out again.
    next_ += 16;
    blocks_.emplace(handle, std::move(block));
    return handle;
  }

  std::shared_ptr<MemoryBlock> find(HGLOBAL handle) {
    std::lock_guard lock(mutex_);
    auto found = blocks_.find(handle);
    return found != blocks_.end() ? found->second : nullptr;
  }

  std::shared_ptr<MemoryBlock> remove(HGLOBAL handle) {
    std::lock_guard lock(mutex_);
    auto found = blocks_.find(handle);
    if (found == blocks_.end()) return nullptr;
    // Moved out so that, if this was the last reference, the bytes are freed after the table's
    // lock is released.
    std::shared_ptr<MemoryBlock> block = std::move(found->second);
    blocks_.erase(found);
    return block;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<HGLOBAL, std::shared_ptr<MemoryBlock>> blocks_;
  uint64_t next_ = 0x7A0000000010;
};

BlockTable& table() {
  static auto* instance = new BlockTable;  // streams may be released by threads still running at exit
  return *instance;
}

}  // namespace

HGLOBAL add_block(std::shared_ptr<MemoryBlock> block) { return table().add(std::move(block)); }

std::shared_ptr<MemoryBlock> find_block(HGLOBAL handle) {
  auto block = table().find(handle);
  if (block == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return block;
}

}  // namespace innkeep::kernel

using innkeep::kernel::find_block;
using innkeep::kernel::MemoryBlock;

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  return innkeep::guarded_value<HGLOBAL>(nullptr, ERROR_INTERNAL_ERROR, [&]() -> HGLOBAL {
    // GMEM_MOVEABLE is required because the result is a table key and cannot serve as a pointer.
    if ((flags & GMEM_MOVEABLE) == 0 || (flags & ~GHND) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto block = std::make_shared<MemoryBlock>();
    if (bytes > block->bytes.max_size()) throw std::bad_alloc();  // a size no block can have
    // resize() zeroes the bytes whether or not GMEM_ZEROINIT was given; a size of 0 makes a valid
    // empty block.
    block->bytes.resize(bytes);
    return innkeep::kernel::add_block(std::move(block));
  });
}

LPVOID GlobalLock(HGLOBAL handle) {
  return innkeep::guarded_value<LPVOID>(nullptr, ERROR_INTERNAL_ERROR, [&]() -> LPVOID {
    auto block = find_block(handle);
    if (block == nullptr) return nullptr;
    std::lock_guard lock(block->mutex);
    // An empty block has no address to give. The count stays as it is, so no GlobalUnlock is owed.
    if (block->bytes.empty()) {
      SetLastError(ERROR_SUCCESS);
      return nullptr;
    }
    ++block->locks;
    return block->bytes.data();
  });
}

// FALSE has two meanings, told apart by the last error. After two locks, the first unlock returns
// TRUE, the second FALSE with ERROR_SUCCESS, and a third FALSE with ERROR_NOT_LOCKED.
BOOL GlobalUnlock(HGLOBAL handle) {
  return innkeep::guarded_value<BOOL>(FALSE, ERROR_INTERNAL_ERROR, [&] {
    auto block = find_block(handle);
    if (block == nullptr) return FALSE;
    std::lock_guard lock(block->mutex);
    if (block->locks == 0) {
      SetLastError(ERROR_NOT_LOCKED);
      return FALSE;
    }
    if (--block->locks > 0) return TRUE;
    SetLastError(ERROR_SUCCESS);
    return FALSE;
  });
}

// Returns 0 for an empty block as well as for a bad handle; only the bad handle sets
// ERROR_INVALID_HANDLE.
SIZE_T GlobalSize(HGLOBAL handle) {
  return innkeep::guarded_value<SIZE_T>(0, ERROR_INTERNAL_ERROR, [&]() -> SIZE_T {
    auto block = find_block(handle);
    if (block == nullptr) return 0;
    std::lock_guard lock(block->mutex);
    return block->bytes.size();
  });
}

// A failure gives the handle back.
HGLOBAL GlobalFree(HGLOBAL handle) {
  // The fallback value is the handle itself, because null is what reports success here.
  return innkeep::guarded_value<HGLOBAL>(handle, ERROR_INTERNAL_ERROR, [&]() -> HGLOBAL {
    if (innkeep::kernel::table().remove(handle) != nullptr) return nullptr;
    SetLastError(ERROR_INVALID_HANDLE);
    return handle;
  });
}
