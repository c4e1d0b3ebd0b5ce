// Misused handles fail cleanly with ERROR_INVALID_HANDLE and never reach another object.
#include <innkeep/sync.h>
#include <innkeep/thread.h>
#include <innkeep/win32_error.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

// One call to try on a bad handle. The function judges only the call's own way of saying that it
// failed, such as FALSE, WAIT_FAILED or -1; the last error is checked by expect_all_fail.
struct Misuse {
  const char* name;
  std::function<bool(HANDLE)> call;  // true when the call failed as it should
};

// The waits use a timeout of 0, so a handle that was wrongly accepted shows up as a wrong result
// and does not block the test.
const Misuse kMisuses[] = {
    {"SetEvent", [](HANDLE h) { return SetEvent(h) == FALSE; }},
    {"ResetEvent", [](HANDLE h) { return ResetEvent(h) == FALSE; }},
    {"Wait", [](HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_FAILED; }},
    {"WaitAll", [](HANDLE h) { return WaitForMultipleObjects(1, &h, TRUE, 0) == WAIT_FAILED; }},
    {"CloseHandle", [](HANDLE h) { return CloseHandle(h) == FALSE; }},
    {"GetExitCodeThread",
     [](HANDLE h) {
       // 7 marks the variable as untouched: a refused call must not write an exit code.
       DWORD code = 7;
       return GetExitCodeThread(h, &code) == FALSE && code == 7;
     }},
    {"WaitFd", [](HANDLE h) { return innkeep::wait_fd(h) == -1; }},
    {"TryAcquire", [](HANDLE h) { return !innkeep::try_acquire(h); }},
};

// Runs the whole table on one handle. The entries include SetEvent and CloseHandle, so a handle
// that wrongly reached a live object would change or close it, which callers can check afterwards.
void expect_all_fail(HANDLE handle, const char* what) {
  for (const Misuse& m : kMisuses) {
    // Clearing the error first keeps the code left by the previous entry from passing for this
    // one's.
    SetLastError(0);
    EXPECT_TRUE(m.call(handle)) << m.name << " on " << what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << m.name << " on " << what;
  }
}

TEST(HandleMisuse, NullInvalidAndMadeUpHandlesFail) {
  expect_all_fail(nullptr, "null");
  expect_all_fail(INVALID_HANDLE_VALUE, "INVALID_HANDLE_VALUE");
  // No create call returned this value or the next. The next one has bits set in its upper half
  // and so needs 64-bit pointers to compile.
  expect_all_fail(reinterpret_cast<HANDLE>(uintptr_t{0x1234567}), "a made-up value");
  expect_all_fail(reinterpret_cast<HANDLE>(uintptr_t{0xFFFF'FFFF'0000'0004}), "a far generation");
}

TEST(HandleMisuse, ClosedHandleFailsEvenWhenItsSlotIsReused) {
  HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  expect_all_fail(closed, "a closed handle");

  // The next event may take the same slot; the old handle must not reach it.
  HANDLE fresh = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Handle values must differ even when the slot is the same, since the value is all that tells
  // the old handle from the new one.
  ASSERT_NE(fresh, closed);
  expect_all_fail(closed, "a closed handle whose slot was reused");
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);  // untouched by the SetEvent above
  // A successful close here also shows that the CloseHandle tried on the old handle did not close
  // the new event.
  EXPECT_TRUE(CloseHandle(fresh));
}

// The good event is already set and comes first, so a wait for any handle could succeed at index 0
// if it did not check the whole array. It is an auto-reset event, so a signal taken by the failed
// wait would make the later wait time out.
TEST(HandleMisuse, ABadHandleAmongGoodOnesFailsTheWholeWait) {
  HANDLE good = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE handles[2] = {good, INVALID_HANDLE_VALUE};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(good, 0), WAIT_OBJECT_0);  // its signal was not taken
  CloseHandle(good);
}

DWORD WINAPI do_nothing(LPVOID) { return 0; }

TEST(HandleMisuse, EventCallsRefuseAThreadHandle) {
  HANDLE thread = CreateThread(nullptr, 0, do_nothing, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // The thread has to end first: its handle is then signalled, and a ResetEvent that got through
  // would be visible in the wait below.
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  SetLastError(0);
  EXPECT_FALSE(ResetEvent(thread));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // still ended, not reset

  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD code = 3;
  EXPECT_FALSE(GetExitCodeThread(event, &code));
  EXPECT_EQ(code, 3u);
  CloseHandle(event);
  CloseHandle(thread);
}

// Shared by the test and its thread, and kept on the test's stack, so the test must see the thread
// end before it returns.
struct CloseDuringWait {
  HANDLE event;
  HANDLE waiting;
};

TEST(HandleMisuse, ClosingAHandleWhileAnotherThreadWaitsOnItDoesNotCrash) {
  CloseDuringWait p{CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID parameter) -> DWORD {
        auto* q = static_cast<CloseDuringWait*>(parameter);
        SetEvent(q->waiting);
        // Nothing sets this event, so the wait can end only by its timeout of 200 ms or by failing
        // on the closed handle.
        return WaitForSingleObject(q->event, 200);  // the event is closed under it
      },
      &p, 0, nullptr);
  // This signal says only that the thread is about to wait, not that it is waiting already, so the
  // close below may fall on either side of the start of the wait.
  ASSERT_EQ(WaitForSingleObject(p.waiting, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(p.event));
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  // Either the wait began before the close and timed out, or after it and failed.
  EXPECT_TRUE(code == WAIT_TIMEOUT || code == WAIT_FAILED) << code;
  CloseHandle(thread);
  CloseHandle(p.waiting);
}

}  // namespace
