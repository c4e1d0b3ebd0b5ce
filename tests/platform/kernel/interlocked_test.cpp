/*
 * Checks the interlocked functions on one thread for their return values and their wrap at the
 * 32-bit limits, and then under contention. The threaded tests keep one Counters on the test's
 * stack, pass its address to the threads and wait for them to end before reading the totals. The
 * thread functions report through that struct or their exit code, so the assertions stay on the
 * main thread.
 */
#include <innkeep/interlocked.h>
#include <innkeep/thread.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(Interlocked, ReturnValuesFollowThePlatform) {
  LONG volatile value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);  // the new value
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedDecrement(&value), 4);
  EXPECT_EQ(InterlockedExchange(&value, 40), 4);  // the old value
  EXPECT_EQ(value, 40);
  EXPECT_EQ(InterlockedCompareExchange(&value, 7, 39), 40);  // no match: unchanged
  EXPECT_EQ(value, 40);
  EXPECT_EQ(InterlockedCompareExchange(&value, 7, 40), 40);  // match: stored
  EXPECT_EQ(value, 7);
}

TEST(Interlocked, WrapsAtTheEdgesOf32Bits) {
  LONG volatile value = INT32_MAX;
  EXPECT_EQ(InterlockedIncrement(&value), INT32_MIN);
  EXPECT_EQ(InterlockedDecrement(&value), INT32_MAX);
  value = 0;
  EXPECT_EQ(InterlockedDecrement(&value), -1);
}

struct Counters {
  LONG volatile count = 0;
  LONG volatile claims = 0;  // how many threads won the 0 -> 1 exchange
};

constexpr int kRounds = 20000;
constexpr DWORD kPatience = 30000;  // a generous bound for the threads to end

DWORD WINAPI hammer(LPVOID parameter) {
  auto* c = static_cast<Counters*>(parameter);
  for (int i = 0; i < kRounds; ++i) {
    // A round adds one net, so a thread leaves the count 20000 higher and four threads leave it
    // 80000 higher. The extra up and down gives a lost update more chances to show.
    InterlockedIncrement(&c->count);
    InterlockedDecrement(&c->count);
    InterlockedIncrement(&c->count);
  }
  return 0;
}

TEST(Interlocked, NoUpdateIsLostAcrossThreads) {
  Counters c;
  std::vector<HANDLE> threads;
  for (int i = 0; i < 4; ++i) threads.push_back(CreateThread(nullptr, 0, hammer, &c, 0, nullptr));
  ASSERT_EQ(WaitForMultipleObjects(4, threads.data(), TRUE, kPatience), WAIT_OBJECT_0);
  EXPECT_EQ(c.count, 4 * kRounds);
  for (HANDLE t : threads) CloseHandle(t);
}

DWORD WINAPI claim(LPVOID parameter) {
  auto* c = static_cast<Counters*>(parameter);
  // The exchange returns the value it found, so only the thread that saw 0 stored the 1. Exit
  // codes of 1 and 0 make their sum the number of winners.
  return InterlockedCompareExchange(&c->claims, 1, 0) == 0 ? 1 : 0;
}

TEST(Interlocked, CompareExchangeLetsExactlyOneThreadWin) {
  Counters c;
  std::vector<HANDLE> threads;
  for (int i = 0; i < 8; ++i) threads.push_back(CreateThread(nullptr, 0, claim, &c, 0, nullptr));
  ASSERT_EQ(WaitForMultipleObjects(8, threads.data(), TRUE, kPatience), WAIT_OBJECT_0);
  DWORD winners = 0;
  for (HANDLE t : threads) {
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    winners += code;
    CloseHandle(t);
  }
  EXPECT_EQ(winners, 1u);
  EXPECT_EQ(c.claims, 1);
}

}  // namespace
