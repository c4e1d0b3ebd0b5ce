#pragma once
// Atomic operations on 32-bit counters shared between threads (sequentially consistent).
#include "types.h"

// Return the new value.
PLATFORM_C LONG InterlockedIncrement(LONG volatile* target);
PLATFORM_C LONG InterlockedDecrement(LONG volatile* target);
// Return the value before the operation.
PLATFORM_C LONG InterlockedExchange(LONG volatile* target, LONG value);
// Stores `exchange` only when the value equals `comparand`.
PLATFORM_C LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);
