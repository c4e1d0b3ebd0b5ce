// The worker pool: it grows while tasks wait, never past its bound, and shrinks when idle.
#include <innkeep/internal/worker_pool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

#include "apartment_threads.h"

namespace {

using innkeep::WorkerPool;
using innkeep::test::kBound;

TEST(WorkerPool, GrowsUnderLoadUpToItsBoundAndShrinksWhenIdle) {
  WorkerPool pool({4, std::chrono::milliseconds(20)});
  EXPECT_EQ(pool.threads(), 0u) << "no thread before the first task";
  // Four tasks that only end once all four run: the pool must have grown to four threads.
  std::latch all_running(4);
  std::promise<void> release;
  // A future can be taken from a promise only once, so the four tasks wait on one shared future.
  // Their wait is bounded by kBound, so a test that stops early does not leave them blocked for
  // good.
  auto released = release.get_future().share();
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      all_running.count_down();
      all_running.wait();
      released.wait_for(kBound);
      ++done;
    }));
  }
  // More work while every thread is busy waits for one: the bound holds.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(pool.submit([&] { ++done; }));
  EXPECT_EQ(pool.threads(), 4u);
  release.set_value();
  // Once no thread is left the tasks have all ended, so the count below is final: 4 blocked tasks
  // and 8 queued ones make 12.
  EXPECT_TRUE(pool.wait_for_threads(0, kBound)) << "idle threads end after the time-out";
  EXPECT_EQ(done.load(), 12);
  std::promise<void> again;
  EXPECT_TRUE(pool.submit([&] { again.set_value(); })) << "an emptied pool grows again";
  EXPECT_EQ(again.get_future().wait_for(kBound), std::future_status::ready);
}

TEST(WorkerPool, OneThreadRunsTasksInTheOrderTheyCame) {
  WorkerPool pool({1, std::chrono::seconds(30)});
  std::vector<int> order;
  std::promise<void> last;
  // The vector needs no lock because the pool's single thread alone writes it. The promise set by
  // the last task makes those writes visible here before the comparison.
  for (int i = 0; i < 50; ++i) pool.submit([&, i] { order.push_back(i); });
  pool.submit([&] { last.set_value(); });
  ASSERT_EQ(last.get_future().wait_for(kBound), std::future_status::ready);
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(WorkerPool, ShutdownWaitsForRunningTasksDropsQueuedOnesAndRefusesMore) {
  const size_t threads_before = innkeep::test::thread_count();
  // Counts threads, not tasks: the start hook below increments it, and the pool's bound of 1 keeps
  // it at one.
  std::atomic<int> started_tasks{0};
  std::atomic<bool> running_finished{false};
  {
    WorkerPool pool({1, std::chrono::seconds(30)}, [&] { ++started_tasks; });
    std::promise<void> running;
    std::promise<void> release;
    pool.submit([&] {
      running.set_value();
      release.get_future().wait_for(kBound);
      running_finished = true;
    });
    bool queued_ran = false;
    auto holder = std::make_shared<int>(0);
    // The only thread is busy, so this task stays queued. It holds a second reference to holder,
    // which shows later whether the dropped task was destroyed.
    pool.submit([&queued_ran, holder] { queued_ran = true; });
    // Shutdown may begin only after the first task has started, or that task could be dropped as a
    // queued one.
    ASSERT_EQ(running.get_future().wait_for(kBound), std::future_status::ready);
    // shutdown() blocks this thread until the running task ends, so another thread has to release
    // it.
    std::thread releaser([&] { release.set_value(); });
    pool.shutdown();
    releaser.join();
    EXPECT_TRUE(running_finished.load());
    EXPECT_FALSE(queued_ran);
    EXPECT_EQ(holder.use_count(), 1) << "a dropped task's captures are freed";
    EXPECT_FALSE(pool.submit([] {}));
    EXPECT_EQ(pool.threads(), 0u);
  }
  EXPECT_EQ(started_tasks.load(), 1) << "each new thread ran the start hook";
  EXPECT_TRUE(innkeep::test::wait_for_thread_count(threads_before));
}

}  // namespace
