// The kernel's entries when memory runs out: those that need memory fail as their kind of entry
// fails, with ERROR_OUTOFMEMORY as the last error, and leave their objects as they were; those
// that need none still work, so a caller short of memory can always signal, close and free what
// it holds.
#include <gtest/gtest.h>
#include <innkeep/global_memory.h>
#include <innkeep/sync.h>
#include <innkeep/win32_error.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "refused_allocations.h"

namespace {

using innkeep::test::RefusedAllocations;

// Generous bound for a wait that should fail at once; should it sleep instead, it times out.
constexpr DWORD kPatience = 10000;

// Fresh events: no wait has registered with them yet, so the first wait that sleeps needs memory.
struct Events {
  HANDLE unset = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~Events() {
    CloseHandle(unset);
    CloseHandle(manual);
  }
};

struct Case {
  const char* name;
  std::function<bool(Events&)> failed;  // calls the entry; true when it reported a failure
};

const Case kWaitsThatNeedMemory[] = {
    {"CreateEventA", [](Events&) { return CreateEventA(nullptr, TRUE, FALSE, nullptr) == nullptr; }},
    {"WaitForSingleObject", [](Events& e) { return WaitForSingleObject(e.unset, kPatience) == WAIT_FAILED; }},
    {"WaitForMultipleObjects for any",
     [](Events& e) {
       HANDLE both[] = {e.unset, e.manual};
       return WaitForMultipleObjects(2, both, FALSE, kPatience) == WAIT_FAILED;
     }},
    {"WaitForMultipleObjects for all",
     [](Events& e) {
       HANDLE both[] = {e.unset, e.manual};
       return WaitForMultipleObjects(2, both, TRUE, kPatience) == WAIT_FAILED;
     }},
};

TEST(KernelEntriesOutOfMemory, WaitsAndEventsFailAndTheEventsStillWork) {
  for (const Case& c : kWaitsThatNeedMemory) {
    SCOPED_TRACE(c.name);
    Events events;
    ASSERT_NE(events.unset, nullptr);
    SetLastError(ERROR_SUCCESS);
    bool failed = false;
    {
      RefusedAllocations refused;
      failed = c.failed(events);
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
    // A registration left behind would be woken here after its waiter has gone.
    EXPECT_TRUE(SetEvent(events.unset));
    EXPECT_TRUE(SetEvent(events.manual));
    HANDLE both[] = {events.unset, events.manual};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, kPatience), WAIT_OBJECT_0) << "neither signal was taken";
  }
}

TEST(KernelEntriesOutOfMemory, SignallingWaitingOnASignalAndClosingNeedNoMemory) {
  Events events;
  // More handles than were ever closed before: the table's free list must have room for each.
  std::vector<HANDLE> many(200);
  for (HANDLE& handle : many) handle = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  RefusedAllocations refused;
  EXPECT_TRUE(SetEvent(events.unset));
  EXPECT_EQ(WaitForSingleObject(events.unset, kPatience), WAIT_OBJECT_0) << "a signal there is taken at once";
  EXPECT_TRUE(SetEvent(events.manual));
  EXPECT_TRUE(ResetEvent(events.manual));
  EXPECT_EQ(WaitForSingleObject(events.manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  for (HANDLE handle : many) EXPECT_TRUE(CloseHandle(handle));
  EXPECT_EQ(WaitForSingleObject(many.front(), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << "the handles are closed";
}

TEST(KernelEntriesOutOfMemory, GlobalAllocFailsAndABlockHeldNeedsNoMemory) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 64);
  ASSERT_NE(block, nullptr);
  {
    RefusedAllocations refused;
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GlobalAlloc(GHND, 64), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    bytes[63] = 7;
    EXPECT_EQ(GlobalSize(block), 64u);
    SetLastError(ERROR_INVALID_DATA);
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "the last lock went";
    EXPECT_EQ(GlobalFree(block), nullptr);
  }
  EXPECT_EQ(GlobalSize(block), 0u) << "freed";
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, SIZE_MAX), nullptr) << "a size no block can have";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  HGLOBAL later = GlobalAlloc(GMEM_MOVEABLE, 8);
  EXPECT_NE(later, nullptr) << "with memory again, a block is made";
  GlobalFree(later);
}

}  // namespace
