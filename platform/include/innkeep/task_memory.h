#pragma once
// The task allocator: memory that crosses an interface and is freed by the other side.
#include "types.h"

PLATFORM_C LPVOID CoTaskMemAlloc(SIZE_T size);
PLATFORM_C LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
PLATFORM_C void CoTaskMemFree(LPVOID block);
