#pragma once
// A global memory block: the bytes behind an HGLOBAL and every memory stream on it. The table
// of handles holds one reference, each stream another, so a freed handle leaves the bytes to
// the streams still using them.
#include <innkeep/global_memory.h>

#include <memory>
#include <mutex>
#include <vector>

namespace innkeep::kernel {

struct MemoryBlock {
  std::mutex mutex;  // guards bytes and the seek pointers of the streams on the block
  std::vector<uint8_t> bytes;
  int locks = 0;
};

// Registers a block under a new handle (never one used before).
HGLOBAL add_block(std::shared_ptr<MemoryBlock> block);
// The block behind a live handle, or null (last error ERROR_INVALID_HANDLE).
std::shared_ptr<MemoryBlock> find_block(HGLOBAL handle);

}  // namespace innkeep::kernel
