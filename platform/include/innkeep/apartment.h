#pragma once
// Apartments: every thread that uses components joins one, a single-threaded apartment of its
// own (STA) or the process's one multi-threaded apartment (MTA).
#include "hresult.h"

enum COINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};

// S_OK for the first call on a thread, S_FALSE for a further call of the same kind,
// RPC_E_CHANGED_MODE when the thread already is in the other kind of apartment.
PLATFORM_C HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
PLATFORM_C HRESULT CoInitialize(LPVOID reserved);
// The call that undoes the thread's first CoInitialize(Ex) leaves its apartment; the last thread
// to leave an apartment tears it down.
PLATFORM_C void CoUninitialize();

namespace innkeep {

enum class ApartmentKind { none, single_threaded, multi_threaded };
// The calling thread's apartment.
PLATFORM_API ApartmentKind current_apartment();

}  // namespace innkeep
