/*
 * Tests events through the waits that observe them: single waits, waits for any or all of several,
 * and polling the descriptor that wait_fd gives. A successful wait uses up an auto-reset event's
 * signal but leaves a manual one set, and most expectations follow from that. Worker functions run
 * on other threads and reach the test's local struct through their parameter, so a test waits for
 * its threads to end before it closes the handles and returns. With descriptors, poll only reports
 * a signal; try_acquire takes it.
 */
#include <innkeep/sync.h>
#include <innkeep/thread.h>
#include <innkeep/win32_error.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>

namespace {

// Generous bound for something that is expected to happen; a failure shows as a time-out.
constexpr DWORD kPatience = 10000;

// The second wait tells the reset kinds apart: once the first has succeeded, a manual event
// answers again and an auto-reset one times out.
struct EventCase {
  const char* name;
  BOOL manual;
  BOOL initial;
  DWORD first_wait;   // a wait of 0 ms on the fresh event
  DWORD second_wait;  // a second one right after
};

// Test names say which case this is; the listing need not dump its bytes.
void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

class EventStates : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventStates, InitialStateAndResetKind) {
  const EventCase& c = GetParam();
  HANDLE event = CreateEventA(nullptr, c.manual, c.initial, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), c.first_wait);
  EXPECT_EQ(WaitForSingleObject(event, 0), c.second_wait);
  EXPECT_TRUE(CloseHandle(event));
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventStates,
                         ::testing::Values(EventCase{"ManualSet", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
                                           EventCase{"ManualClear", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
                                           EventCase{"AutoSet", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
                                           EventCase{"AutoClear", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Event, SetAndResetChangeWhatWaitsSee) {
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(SetEvent(manual));
  ASSERT_TRUE(SetEvent(manual));  // setting twice is one signal, not two
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  // Here the second set could show as a second signal, since each wait takes one. The first wait
  // succeeds and the next times out, so the sets did not add up.
  ASSERT_TRUE(SetEvent(automatic));
  ASSERT_TRUE(SetEvent(automatic));
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(automatic));
  ASSERT_TRUE(ResetEvent(automatic));
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  CloseHandle(manual);
  CloseHandle(automatic);
}

TEST(Event, NamedEventIsRefused) {
  // Clears the last error so that a code left by an earlier call cannot satisfy the check below.
  SetLastError(0);
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "Global\\shutdown"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(Event, TimedWaitTimesOutWhenNobodySets) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
  CloseHandle(event);
}

struct SetLater {
  HANDLE go;     // the waiter says it is about to wait
  HANDLE event;  // then this thread sets the event
};

// The exit code says which step failed: 1 when go never came, 2 when the event could not be set.
DWORD WINAPI set_after_go(LPVOID parameter) {
  auto* p = static_cast<SetLater*>(parameter);
  if (WaitForSingleObject(p->go, kPatience) != WAIT_OBJECT_0) return 1;
  return SetEvent(p->event) ? 0 : 2;
}

TEST(Event, SetOnAnotherThreadWakesAnInfiniteWait) {
  SetLater p{CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  HANDLE thread = CreateThread(nullptr, 0, set_after_go, &p, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // From here the other thread may set the event before or after this one starts to wait. Both
  // orders must work: an auto-reset event keeps its signal until a wait takes it.
  SetEvent(p.go);
  EXPECT_EQ(WaitForSingleObject(p.event, INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(thread, kPatience), WAIT_OBJECT_0);
  // No worker returns 99, so a code that was never filled in cannot pass for a result.
  DWORD code = 99;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 0u);
  for (HANDLE h : {thread, p.go, p.event}) CloseHandle(h);
}

// Shared by two competing threads. Initialisers give just the two handles, and the count starts at
// 0.
struct Race {
  HANDLE event;
  HANDLE done;  // auto-reset: one count per waiter that got through
  std::atomic<int> woken{0};
};

// The count goes up before done is set, so a test that has waited for done finds this thread
// already counted.
DWORD WINAPI wait_once(LPVOID parameter) {
  auto* race = static_cast<Race*>(parameter);
  if (WaitForSingleObject(race->event, INFINITE) != WAIT_OBJECT_0) return 1;
  ++race->woken;
  SetEvent(race->done);
  return 0;
}

TEST(Event, AutoResetReleasesExactlyOneOfTwoWaitersPerSet) {
  Race race{CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  HANDLE threads[2] = {CreateThread(nullptr, 0, wait_once, &race, 0, nullptr),
                       CreateThread(nullptr, 0, wait_once, &race, 0, nullptr)};
  ASSERT_NE(threads[0], nullptr);
  ASSERT_NE(threads[1], nullptr);

  SetEvent(race.event);
  ASSERT_EQ(WaitForSingleObject(race.done, kPatience), WAIT_OBJECT_0);
  // Whichever waiter did not get through is still blocked: exactly one thread has ended.
  DWORD ended = WaitForMultipleObjects(2, threads, FALSE, kPatience);
  // WAIT_TIMEOUT and WAIT_FAILED are both larger than this bound, so passing it proves that the
  // value is an index into threads.
  ASSERT_LT(ended, WAIT_OBJECT_0 + 2);
  // Turns the index of the ended thread into that of the other: 0 gives 1, and 1 gives 0.
  HANDLE other = threads[1 - (ended - WAIT_OBJECT_0)];
  // Waits a little instead of only looking, to give a wrongly released second waiter time to end.
  EXPECT_EQ(WaitForSingleObject(other, 50), WAIT_TIMEOUT);
  EXPECT_EQ(race.woken.load(), 1);

  SetEvent(race.event);
  // Waits for the thread itself, not for done. Its increment comes before it ends, so the count of
  // 2 is settled.
  ASSERT_EQ(WaitForSingleObject(other, kPatience), WAIT_OBJECT_0);
  EXPECT_EQ(race.woken.load(), 2);
  EXPECT_EQ(WaitForSingleObject(race.event, 0), WAIT_TIMEOUT);  // each set was taken once
  for (HANDLE h : {threads[0], threads[1], race.event, race.done}) CloseHandle(h);
}

TEST(Event, WaitForAnyAnswersTheLowestSignalledIndex) {
  HANDLE events[3];
  for (HANDLE& e : events) e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
  // The higher index is set first, so the answer of 1 below can come only from position, not from
  // the order of the sets. Each wait takes one signal and leaves the other for the next call.
  SetEvent(events[2]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
  for (HANDLE e : events) CloseHandle(e);
}

TEST(Event, WaitForAllTakesEverySignalOrNone) {
  HANDLE events[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  SetEvent(events[0]);
  // Only the first event is set. The time-out is not zero, so the wait has time to sleep while one
  // of its signals is there, and must still leave that signal alone.
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0);  // the failed wait took nothing

  SetEvent(events[0]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_TIMEOUT);   // auto-reset: taken
  EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_OBJECT_0);  // manual: stays set
  for (HANDLE e : events) CloseHandle(e);
}

TEST(Event, WaitForAllWakesWhenTheLastOneIsSetElsewhere) {
  // The first event is set from the start, so the wait depends only on the second, which the other
  // thread sets.
  HANDLE events[2] = {CreateEventA(nullptr, TRUE, TRUE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  SetLater p{CreateEventA(nullptr, TRUE, FALSE, nullptr), events[1]};
  HANDLE thread = CreateThread(nullptr, 0, set_after_go, &p, 0, nullptr);
  SetEvent(p.go);
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, kPatience), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(thread, kPatience), WAIT_OBJECT_0);
  // p.event is the same handle as events[1], so it is closed once, through the array.
  for (HANDLE h : {thread, p.go, events[0], events[1]}) CloseHandle(h);
}

struct BadWait {
  const char* name;
  DWORD count;
  bool duplicate;
  BOOL wait_all;
  DWORD error;
};

// Test names say which case this is; the listing need not dump its bytes.
void PrintTo(const BadWait& c, std::ostream* out) { *out << c.name; }

class BadWaits : public ::testing::TestWithParam<BadWait> {};

// The event is manual and already set, so with valid arguments the wait would succeed at once. A
// failure therefore comes from the arguments.
TEST_P(BadWaits, FailWithTheirError) {
  const BadWait& c = GetParam();
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  // One slot more than the limit, so that the TooMany case passes a count the array really holds.
  HANDLE handles[MAXIMUM_WAIT_OBJECTS + 1];
  for (HANDLE& h : handles) h = event;
  // Only the first two slots need to differ, as no case without duplicates passes a larger count.
  if (!c.duplicate) handles[1] = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(c.count, handles, c.wait_all, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), c.error);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // still usable
  if (!c.duplicate) CloseHandle(handles[1]);
  CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadWaits,
                         ::testing::Values(BadWait{"NoHandles", 0, false, FALSE, ERROR_INVALID_PARAMETER},
                                           BadWait{"TooMany", MAXIMUM_WAIT_OBJECTS + 1, true, FALSE,
                                                   ERROR_INVALID_PARAMETER},
                                           BadWait{"DuplicateInWaitAll", 2, true, TRUE, ERROR_INVALID_PARAMETER}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Event, DuplicateHandlesAreFineForWaitAny) {
  HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE twice[2] = {event, event};
  // The event is listed twice but holds one signal, so this wait takes it through index 0 and the
  // next finds nothing.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

// Two threads hand two auto-reset events back and forth many times: a set that lands between a
// waiter's check and its sleep must still wake it, or a round never ends.
struct Rally {
  // Both start clear. The test sets ping and waits for pong, the other thread does the reverse, so
  // at most one signal is on its way at a time.
  HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  static constexpr int kRounds = 20000;
};

DWORD WINAPI return_every_ball(LPVOID parameter) {
  auto* rally = static_cast<Rally*>(parameter);
  for (int i = 0; i < Rally::kRounds; ++i) {
    // The bounded wait turns a lost wake-up into exit code 1 instead of a thread that never ends.
    if (WaitForSingleObject(rally->ping, kPatience) != WAIT_OBJECT_0) return 1;
    SetEvent(rally->pong);
  }
  return 0;
}

TEST(Event, NoWakeUpIsLostInALongRally) {
  Rally rally;
  HANDLE thread = CreateThread(nullptr, 0, return_every_ball, &rally, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  int rounds = 0;
  for (; rounds < Rally::kRounds; ++rounds) {
    SetEvent(rally.ping);
    // Leaves the loop before the count goes up, so rounds tells how many exchanges were completed
    // before one was lost.
    if (WaitForSingleObject(rally.pong, kPatience) != WAIT_OBJECT_0) break;
  }
  EXPECT_EQ(rounds, Rally::kRounds);
  ASSERT_EQ(WaitForSingleObject(thread, kPatience), WAIT_OBJECT_0);
  DWORD code = 99;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 0u);
  for (HANDLE h : {thread, rally.ping, rally.pong}) CloseHandle(h);
}

// Passes the wait's result on as the exit code, so the test can read which index woke the thread.
DWORD WINAPI wait_for_any_of_two(LPVOID parameter) {
  auto* events = static_cast<HANDLE*>(parameter);
  return WaitForMultipleObjects(2, events, FALSE, kPatience);
}

TEST(Event, AWaitForAnyWakesForTheEventSetWhileItSleeps) {
  HANDLE events[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  HANDLE thread = CreateThread(nullptr, 0, wait_for_any_of_two, events, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // The thread may be asleep by now or not yet waiting. Either way the signal must be answered
  // with index 1.
  SetEvent(events[1]);
  ASSERT_EQ(WaitForSingleObject(thread, kPatience), WAIT_OBJECT_0);
  DWORD code = 99;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_TIMEOUT);  // the waiter took it
  for (HANDLE h : {thread, events[0], events[1]}) CloseHandle(h);
}

struct Crowd {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> waiting{0};
};

DWORD WINAPI wait_in_crowd(LPVOID parameter) {
  auto* crowd = static_cast<Crowd*>(parameter);
  // Counted before the wait, so the number says that a thread got this far, not that it is asleep.
  ++crowd->waiting;
  return WaitForSingleObject(crowd->event, kPatience);
}

TEST(Event, OneSetOfAManualEventReleasesEveryWaiter) {
  Crowd crowd;
  HANDLE threads[16];
  for (HANDLE& thread : threads) {
    thread = CreateThread(nullptr, 0, wait_in_crowd, &crowd, 0, nullptr);
    ASSERT_NE(thread, nullptr);
  }
  // Some threads may not have reached their wait yet. They get through too, because the event
  // stays set.
  SetEvent(crowd.event);
  ASSERT_EQ(WaitForMultipleObjects(16, threads, TRUE, kPatience), WAIT_OBJECT_0);
  // All sixteen threads have ended, so the count can no longer change.
  EXPECT_EQ(crowd.waiting.load(), 16);
  for (HANDLE thread : threads) {
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  EXPECT_EQ(WaitForSingleObject(crowd.event, 0), WAIT_OBJECT_0);  // and it stays set
  CloseHandle(crowd.event);
}

// A time-out of 0 makes poll look without sleeping. POLLIN is checked as well, because poll also
// returns 1 when it has only an error to report.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(EventWaitFd, ReadableExactlyWhileSignalled) {
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Both descriptors are taken while the events are clear, so the checks below show them following
  // later changes.
  int manual_fd = innkeep::wait_fd(manual);
  int auto_fd = innkeep::wait_fd(automatic);
  ASSERT_GE(manual_fd, 0);
  ASSERT_GE(auto_fd, 0);
  EXPECT_FALSE(readable(manual_fd));
  SetEvent(manual);
  EXPECT_TRUE(readable(manual_fd));
  EXPECT_TRUE(innkeep::try_acquire(manual));
  EXPECT_TRUE(readable(manual_fd));  // manual: taking it leaves it set
  ResetEvent(manual);
  EXPECT_FALSE(readable(manual_fd));

  // A failed attempt on a clear event must not disturb it: the set that follows still makes the
  // descriptor readable.
  EXPECT_FALSE(innkeep::try_acquire(automatic));
  SetEvent(automatic);
  EXPECT_TRUE(readable(auto_fd));
  EXPECT_TRUE(innkeep::try_acquire(automatic));
  EXPECT_FALSE(readable(auto_fd));
  EXPECT_FALSE(innkeep::try_acquire(automatic));
  CloseHandle(manual);
  CloseHandle(automatic);
}

// Both pollers can see the descriptor readable for the same signal. try_acquire decides which of
// them gets it, and the loser goes back to polling.
DWORD WINAPI poll_then_acquire(LPVOID parameter) {
  auto* race = static_cast<Race*>(parameter);
  int fd = innkeep::wait_fd(race->event);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Covers both a time-out, where poll returns 0, and an error, where it returns -1.
    if (::poll(&p, 1, static_cast<int>(kPatience)) != 1) return 1;
    if (innkeep::try_acquire(race->event)) break;  // lost to the other poller: poll again
  }
  ++race->woken;
  SetEvent(race->done);
  return 0;
}

TEST(EventWaitFd, PollersOfAnAutoResetEventGetOneSignalEach) {
  Race race{CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  HANDLE threads[2] = {CreateThread(nullptr, 0, poll_then_acquire, &race, 0, nullptr),
                       CreateThread(nullptr, 0, poll_then_acquire, &race, 0, nullptr)};
  SetEvent(race.event);
  ASSERT_EQ(WaitForSingleObject(race.done, kPatience), WAIT_OBJECT_0);
  // The other poller may have woken as well, but without the signal it never reaches the
  // increment.
  EXPECT_EQ(race.woken.load(), 1);
  SetEvent(race.event);
  // The first poller to get through has left its loop, so the second signal can go only to the
  // other, and both threads end.
  ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, kPatience), WAIT_OBJECT_0);
  EXPECT_EQ(race.woken.load(), 2);
  for (HANDLE h : {threads[0], threads[1], race.event, race.done}) CloseHandle(h);
}

TEST(EventWaitFd, ADescriptorAskedForAfterTheSetIsReadable) {
  // Created already set, so a descriptor made afterwards has to start out readable with no further
  // set to make it so.
  HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  int fd = innkeep::wait_fd(event);
  ASSERT_GE(fd, 0);
  // Asking again gives the same number, not a duplicate. The tests close only the event's handle,
  // never the descriptor.
  EXPECT_EQ(innkeep::wait_fd(event), fd);  // one descriptor for the event's life
  EXPECT_TRUE(readable(fd));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // a plain wait's take drains it too
  EXPECT_FALSE(readable(fd));
  CloseHandle(event);
}

// Does the work of wait_once with a bounded wait, so that a missed signal ends as exit code 1,
// which the test checks.
DWORD WINAPI wait_once_bounded(LPVOID parameter) {
  auto* race = static_cast<Race*>(parameter);
  if (WaitForSingleObject(race->event, kPatience) != WAIT_OBJECT_0) return 1;
  ++race->woken;
  SetEvent(race->done);
  return 0;
}

// One waiter sleeps on the futex, the other polls the descriptor: each set of the auto-reset
// event goes to exactly one of them, whichever it is, and both get through in the end.
TEST(EventWaitFd, AFutexWaiterAndAPollerShareAnAutoResetEvent) {
  Race race{CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  ASSERT_GE(innkeep::wait_fd(race.event), 0);  // the descriptor exists before either waits
  HANDLE threads[2] = {CreateThread(nullptr, 0, wait_once_bounded, &race, 0, nullptr),
                       CreateThread(nullptr, 0, poll_then_acquire, &race, 0, nullptr)};
  SetEvent(race.event);
  ASSERT_EQ(WaitForSingleObject(race.done, kPatience), WAIT_OBJECT_0);
  // Either kind of waiter may win, so the test finds out which thread ended before it checks that
  // the other is still waiting.
  DWORD ended = WaitForMultipleObjects(2, threads, FALSE, kPatience);
  ASSERT_LT(ended, WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForSingleObject(threads[1 - (ended - WAIT_OBJECT_0)], 50), WAIT_TIMEOUT);
  EXPECT_EQ(race.woken.load(), 1);
  SetEvent(race.event);
  ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, kPatience), WAIT_OBJECT_0);
  EXPECT_EQ(race.woken.load(), 2);
  for (HANDLE thread : threads) {
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    // Zero from both means that neither the wait nor the poll ran out of time.
    EXPECT_EQ(code, 0u);
  }
  for (HANDLE h : {threads[0], threads[1], race.event, race.done}) CloseHandle(h);
}

}  // namespace
