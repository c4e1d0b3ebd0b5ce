#pragma once
// The global heap: movable memory blocks named by a handle, locked to reach their bytes. Memory
// streams keep their bytes in such a block (see memory_stream.h).
#include "types.h"

typedef HANDLE HGLOBAL;

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Only movable blocks exist here (their bytes always start zeroed): GMEM_FIXED and unknown
// flags fail with ERROR_INVALID_PARAMETER, no memory with ERROR_NOT_ENOUGH_MEMORY.
PLATFORM_C HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// The block's first byte, valid until the block is resized or freed; null (ERROR_INVALID_HANDLE)
// for a bad handle or (ERROR_SUCCESS) for an empty block, which has no bytes to point at.
PLATFORM_C LPVOID GlobalLock(HGLOBAL block);
// TRUE while the block stays locked; FALSE with ERROR_SUCCESS once the last lock is gone, with
// ERROR_NOT_LOCKED when it was not locked.
PLATFORM_C BOOL GlobalUnlock(HGLOBAL block);
// 0 with ERROR_INVALID_HANDLE for a bad handle.
PLATFORM_C SIZE_T GlobalSize(HGLOBAL block);
// Null on success; the handle back (ERROR_INVALID_HANDLE) when it names no block. Streams on
// the block keep its bytes until they are released; a freed handle never names a block again.
PLATFORM_C HGLOBAL GlobalFree(HGLOBAL block);
