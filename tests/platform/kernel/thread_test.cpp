/*
 * Starts real threads through CreateThread and checks their handles, ids and exit codes. Several
 * tests hold their threads at a manual-reset event, so that a thread is known to be alive while
 * the test looks at it. They then set the event, wait for the end and only after that read what
 * the thread left behind. Other tests cover start requests that must be refused and a start
 * routine that throws.
 */
#include <innkeep/hresult.h>
#include <innkeep/thread.h>
#include <innkeep/win32_error.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <vector>

namespace {

// Milliseconds allowed for anything that should happen soon. The threads use it for their own wait
// as well, so a gate that never opens ends them and does not leave them hanging.
constexpr DWORD kPatience = 10000;

// The handle is only borrowed, so several gates may share one event, and the test that created it
// closes it.
struct Gate {
  HANDLE release;  // the thread ends once this is set
  // Written by the thread without a lock, so the tests read it only after waiting for the thread's
  // end.
  DWORD seen_id = 0;
};

// The two results tell a thread that was released (0xC0DE) from one that gave up waiting (1).
DWORD WINAPI report_id_and_wait(LPVOID parameter) {
  auto* gate = static_cast<Gate*>(parameter);
  gate->seen_id = GetCurrentThreadId();
  if (WaitForSingleObject(gate->release, kPatience) != WAIT_OBJECT_0) return 1;
  return 0xC0DE;
}

TEST(Thread, HandleIsSignalledWhenTheThreadEndsWithItsExitCode) {
  Gate gate{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, report_id_and_wait, &gate, 0, &id);
  ASSERT_NE(thread, nullptr);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  // The thread cannot pass the gate yet, so this answer does not depend on timing.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  pollfd ended{innkeep::wait_fd(thread), POLLIN, 0};
  ASSERT_GE(ended.fd, 0);
  // With a timeout of 0 this only asks for the present state: the descriptor must not be readable
  // while the thread runs.
  EXPECT_EQ(::poll(&ended, 1, 0), 0);

  SetEvent(gate.release);
  EXPECT_EQ(::poll(&ended, 1, static_cast<int>(kPatience)), 1);  // a message loop can poll for the end
  ASSERT_EQ(WaitForSingleObject(thread, kPatience), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 0xC0DEu);
  EXPECT_EQ(gate.seen_id, id);  // the id handed out is the one the thread sees
  EXPECT_NE(id, GetCurrentThreadId());
  CloseHandle(thread);
  CloseHandle(gate.release);
}

DWORD WINAPI return_id(LPVOID) { return GetCurrentThreadId(); }

// Four threads are held at the gate together, because an id may be used again once its thread has
// ended. With the caller's own id already in the set, five distinct ids are expected.
TEST(Thread, IdsAreDistinctAmongLiveThreadsAndStablePerThread) {
  EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
  EXPECT_NE(GetCurrentThreadId(), 0u);
  Gate gate{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  // The four gates share one event but each has its own seen_id. The event is manual-reset, so a
  // single SetEvent releases all four threads.
  std::vector<Gate> gates(4, Gate{gate.release});
  std::vector<HANDLE> threads;
  std::set<DWORD> ids{GetCurrentThreadId()};
  for (Gate& g : gates) {
    DWORD id = 0;
    threads.push_back(CreateThread(nullptr, 0, report_id_and_wait, &g, 0, &id));
    ASSERT_NE(threads.back(), nullptr);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), gates.size() + 1);
  SetEvent(gate.release);
  ASSERT_EQ(WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, kPatience), WAIT_OBJECT_0);
  // The threads have ended, so their ids can be read. Each must be one of those that CreateThread
  // handed out.
  for (size_t i = 0; i < gates.size(); ++i) EXPECT_TRUE(ids.count(gates[i].seen_id)) << i;
  for (HANDLE t : threads) CloseHandle(t);
  CloseHandle(gate.release);
}

TEST(Thread, ExitCodeIsTheStartRoutinesResult) {
  DWORD id = 0;
  // Also checks that a small stack size given as a reservation is accepted. The id serves as the
  // exit code because it differs from run to run and the test learns it separately.
  HANDLE thread = CreateThread(nullptr, 64 * 1024, return_id, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, kPatience), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, id);
  CloseHandle(thread);
}

// The gate is still shut when the handle is closed, so the thread is sure to be running then. With
// no handle left to wait on, the done event has to report that it went on to its end.
TEST(Thread, ClosingTheHandleLetsTheThreadRunOn) {
  Gate gate{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  struct Work {
    Gate* gate;
    HANDLE done;
  } work{&gate, done};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* w = static_cast<Work*>(p);
        DWORD result = report_id_and_wait(w->gate);
        // This comes last because the test may return as soon as done is set, taking work and gate
        // with it. After this line the thread uses only its own result.
        SetEvent(w->done);
        return result;
      },
      &work, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(CloseHandle(thread));
  SetEvent(gate.release);
  EXPECT_EQ(WaitForSingleObject(done, kPatience), WAIT_OBJECT_0);
  CloseHandle(done);
  CloseHandle(gate.release);
}

// One CreateThread call that must fail: with or without a start routine, with these flags, and the
// last error it has to leave.
struct BadStart {
  const char* name;
  bool with_routine;
  DWORD flags;
  DWORD error;
};

// Test names say which case this is; the listing need not dump its bytes.
void PrintTo(const BadStart& c, std::ostream* out) { *out << c.name; }

class BadStarts : public ::testing::TestWithParam<BadStart> {};

TEST_P(BadStarts, AreRefusedWithTheirError) {
  const BadStart& c = GetParam();
  // A value to recognise afterwards: a refused start must leave it as it is.
  DWORD id = 0xFFFF;
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, c.with_routine ? return_id : nullptr, nullptr, c.flags, &id), nullptr);
  EXPECT_EQ(GetLastError(), c.error);
  EXPECT_EQ(id, 0xFFFFu);  // nothing reported for a thread that never started
}

// A flag that is known but not offered gets a different error from one that is unknown, so a
// caller can tell the two apart.
INSTANTIATE_TEST_SUITE_P(Cases, BadStarts,
                         ::testing::Values(BadStart{"NoRoutine", false, 0, ERROR_INVALID_PARAMETER},
                                           BadStart{"UnknownFlag", true, 0x8, ERROR_INVALID_PARAMETER},
                                           BadStart{"Suspended", true, CREATE_SUSPENDED, ERROR_NOT_SUPPORTED}),
                         [](const auto& test) { return std::string(test.param.name); });

DWORD WINAPI throw_out(LPVOID) { throw 42; }

// The exception must stop at the thread's edge and turn into the exit code E_UNEXPECTED. If it
// went further, std::terminate would end the whole test program.
TEST(Thread, AnEscapingExceptionEndsOnlyThatThread) {
  HANDLE thread = CreateThread(nullptr, 0, throw_out, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, kPatience), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, static_cast<DWORD>(E_UNEXPECTED));
  CloseHandle(thread);
}

}  // namespace
