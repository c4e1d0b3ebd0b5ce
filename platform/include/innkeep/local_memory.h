#pragma once
// The local heap: fixed blocks that a platform call allocates for its caller (the buffer of
// FormatMessage with FORMAT_MESSAGE_ALLOCATE_BUFFER), freed with LocalFree.
#include "types.h"

typedef HANDLE HLOCAL;

constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// Only fixed blocks exist here: any other flag fails with ERROR_INVALID_PARAMETER. A block of
// 0 bytes is still a distinct, freeable block.
PLATFORM_C HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Returns NULL once the block is freed; NULL frees nothing.
PLATFORM_C HLOCAL LocalFree(HLOCAL block);
