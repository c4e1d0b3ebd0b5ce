#pragma once
// Memory streams: an IStream over a global memory block. They hold at most 4 GiB - 1 bytes, as
// the platform's do: a write past that fails with STG_E_MEDIUMFULL, a seek or size past it with
// STG_E_INVALIDFUNCTION. Clones share the bytes and keep their own seek pointer; every call is
// safe from any thread. Region locks are not offered (STG_E_INVALIDFUNCTION); Commit and Revert
// have nothing to do and succeed. Stat names no stream (pwcsName is null).
#include <cstdint>
#include <vector>

#include "global_memory.h"
#include "stream.h"

// A stream over `block` (its current size and bytes), or over a new empty block when `block`
// is null. With `delete_on_release` the block is freed when the last stream on it is released.
PLATFORM_C HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL delete_on_release, LPSTREAM* stream);
// The block under a memory stream; E_INVALIDARG for anything that is not one.
PLATFORM_C HRESULT GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* block);

namespace innkeep {

// A memory stream holding `initial`, its seek pointer at 0, with one reference for the caller.
// Throws std::bad_alloc when memory runs out, std::length_error for 4 GiB or more.
PLATFORM_API IStream* create_memory_stream(std::vector<uint8_t> initial = {});
// Every byte of a stream, from start to end, leaving its seek pointer where it was; empty with
// the failure in `result` (when given) if the stream cannot be read.
PLATFORM_API std::vector<uint8_t> stream_contents(IStream* stream, HRESULT* result = nullptr);

}  // namespace innkeep
