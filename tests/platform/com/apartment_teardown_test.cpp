// Tearing apartments down: calls queued to or being served by an apartment that goes fail at
// once with RPC_E_DISCONNECTED, the teardown hooks run, and the process's last CoUninitialize
// leaves no thread of the platform behind.
#include <innkeep/internal/apartment_object.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

#include "apartment_threads.h"

namespace {

using innkeep::Apartment;
using innkeep::ApartmentKind;
using innkeep::test::call_text;
using innkeep::test::kBound;
using innkeep::test::StaThread;
using innkeep::test::text_of;

// Waits until `apartment` has `count` calls it has not answered.
bool wait_for_unanswered(const Apartment& apartment, size_t count) {
  // The deadline turns a call that does not arrive into a false result instead of a hang. The
  // count must match exactly, so a caller passes the total it expects to be outstanding.
  auto deadline = std::chrono::steady_clock::now() + kBound;
  while (apartment.unanswered_calls() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ApartmentTeardown, CallsQueuedToAnStaThatGoesFailWithDisconnected) {
  // Taken before the test starts any thread, as the number to come back to at the end.
  const size_t threads_before = innkeep::test::thread_count();
  enum class Leaving { by_uninitialize, by_thread_end };
  for (Leaving leaving : {Leaving::by_uninitialize, Leaving::by_thread_end}) {
    SCOPED_TRACE(leaving == Leaving::by_uninitialize ? "CoUninitialize" : "the thread ends in its apartment");
    std::promise<std::shared_ptr<Apartment>> made;
    std::promise<void> go;
    // The target joins an STA and never pumps: every call stays queued until it goes.
    std::thread target([&] {
      CoInitialize(nullptr);
      made.set_value(innkeep::apartment_of_this_thread());
      // The wait is bounded so that the target ends even if the signal does not come. In the
      // second pass the thread then simply returns, and its end alone has to tear the apartment
      // down.
      go.get_future().wait_for(kBound);
      if (leaving == Leaving::by_uninitialize) CoUninitialize();
    });
    // The shared pointer keeps the Apartment object alive after its thread has gone, so that its
    // state can still be asked below.
    std::shared_ptr<Apartment> apartment = made.get_future().get();
    constexpr int kCallers = 8;
    std::vector<HRESULT> results(kCallers, S_OK);
    std::atomic<bool> ran{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        CoInitializeEx(nullptr, i % 2 ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
        results[i] = call_text(*apartment, [&] {
                       // Calls that are turned away must not run late either, so the callback
                       // leaves a trace if it runs at all.
                       ran = true;
                       return "";
                     }).result;
        CoUninitialize();
      });
    }
    // All eight calls must be waiting before the target is told to go. Otherwise some might be
    // made after the teardown, which is the separate case checked further down.
    ASSERT_TRUE(wait_for_unanswered(*apartment, kCallers));
    go.set_value();
    for (auto& caller : callers) caller.join();
    target.join();
    for (int i = 0; i < kCallers; ++i) EXPECT_EQ(results[i], RPC_E_DISCONNECTED) << "caller " << i;
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(apartment->torn_down());
    EXPECT_EQ(apartment->unanswered_calls(), 0u);
    // The calling thread needs an apartment of its own, or the call would fail with
    // CO_E_NOTINITIALIZED before the target's state mattered.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(call_text(*apartment, [] { return ""; }).result, RPC_E_DISCONNECTED) << "a call made afterwards";
    CoUninitialize();
  }
  EXPECT_TRUE(innkeep::test::wait_for_thread_count(threads_before));
}

TEST(ApartmentTeardown, ACallBeingServedFailsAtOnceWhenItsStaGoesAndItsLateReplyIsDropped) {
  StaThread target;
  std::promise<void> caller_returned;
  std::atomic<bool> server_finished{false};
  HRESULT result = S_OK;
  std::thread caller([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The callback runs on the target's thread and blocks until the caller signals that it has its
    // answer. If the caller's answer waited for the callback, both would be stuck until kBound ran
    // out and the check inside would fail.
    result = call_text(target.apartment(), [&] {
               CoUninitialize();  // the target leaves its apartment while serving the call
               // The caller's answer does not wait for the server to end.
               EXPECT_EQ(caller_returned.get_future().wait_for(kBound), std::future_status::ready);
               server_finished = true;
               return "late";
             }).result;
    // Certain to be false when all works, since the callback cannot pass its wait before the
    // signal on the next line.
    EXPECT_FALSE(server_finished.load());
    caller_returned.set_value();
    CoUninitialize();
  });
  caller.join();
  EXPECT_EQ(result, RPC_E_DISCONNECTED);
  // The callback may still be running when the caller has finished. Its flag is expected only
  // after the target has been stopped.
  target.stop();
  EXPECT_TRUE(server_finished.load());
}

TEST(ApartmentTeardown, ACallBeingServedInTheMtaFailsAtOnceWhenTheMtaGoesAndNoThreadIsLeft) {
  const size_t threads_before = innkeep::test::thread_count();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  std::shared_ptr<Apartment> mta = innkeep::apartment_of_this_thread();
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  HRESULT result = S_OK;
  std::thread caller([&] {
    CoInitialize(nullptr);
    result = call_text(*mta, [&] {
               // Tells the test that a worker is inside the callback, so the CoUninitialize below
               // meets a call being served and not one still in the queue.
               started.set_value();
               released.wait_for(kBound);
               return "late";
             }).result;
    release.set_value();  // only now may the worker end, so the caller was answered first
    CoUninitialize();
  });
  ASSERT_EQ(started.get_future().wait_for(kBound), std::future_status::ready);
  std::vector<std::string> hooks;
  // A true return means the hook was accepted. The two names show that hooks run in the order in
  // which they were added, and once the apartment is torn down a further hook is refused with
  // false.
  EXPECT_TRUE(mta->on_teardown([&] { hooks.push_back("first"); }));
  EXPECT_TRUE(mta->on_teardown([&] { hooks.push_back("second"); }));
  CoUninitialize();  // the MTA's last member: it goes, and its workers end
  caller.join();
  EXPECT_EQ(result, RPC_E_DISCONNECTED);
  EXPECT_EQ(hooks, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(mta->torn_down());
  EXPECT_FALSE(mta->on_teardown([] { ADD_FAILURE() << "a hook added afterwards never runs"; }));
  EXPECT_TRUE(innkeep::test::wait_for_thread_count(threads_before));
}

TEST(ApartmentTeardown, TheHostStaIsMadeOnFirstNeedAndEndsWithTheProcesssLastUninitialize) {
  const size_t threads_before = innkeep::test::thread_count();
  // Asking while no thread has joined an apartment gives null and creates nothing. This relies on
  // earlier tests having left their apartments.
  EXPECT_EQ(innkeep::host_apartment(), nullptr) << "nobody in the process is in an apartment";
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  std::shared_ptr<Apartment> host = innkeep::host_apartment();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host, innkeep::host_apartment()) << "one per process";
  EXPECT_EQ(host->kind(), ApartmentKind::single_threaded);
  // The test's thread is in the MTA, so the host STA has to run on a thread of its own.
  EXPECT_NE(host->thread(), GetCurrentThreadId());
  DWORD ran_on = 0;
  EXPECT_EQ(call_text(*host,
                      [&] {
                        ran_on = GetCurrentThreadId();
                        return "";
                      })
                .result,
            S_OK);
  EXPECT_EQ(ran_on, host->thread());
  DWORD hook_ran_on = 0;
  EXPECT_TRUE(host->on_teardown([&] { hook_ran_on = GetCurrentThreadId(); }));

  // Another thread leaving is not the process's last CoUninitialize.
  std::thread([] {
    // This thread joins and leaves an STA while the test's thread is still in the MTA, so the
    // process keeps one member throughout and the host stays.
    CoInitialize(nullptr);
    CoUninitialize();
  }).join();
  EXPECT_FALSE(host->torn_down());
  CoUninitialize();
  // Checked directly after the call, without waiting: the host's teardown, hook included, is
  // complete when the last CoUninitialize returns.
  EXPECT_TRUE(host->torn_down());
  EXPECT_EQ(hook_ran_on, host->thread()) << "an STA is torn down on its own thread";
  EXPECT_EQ(innkeep::host_apartment(), nullptr);
  EXPECT_EQ(innkeep::multi_threaded_apartment(), nullptr);
  EXPECT_TRUE(innkeep::test::wait_for_thread_count(threads_before));
}

TEST(ApartmentTeardown, AnMtaAskedForFromOutsideLastsUntilTheLastUserLeaves) {
  for (bool member_first : {false, true}) {
    SCOPED_TRACE(member_first ? "a member joined before it was asked for" : "asked for before any member joined");
    // The test's thread joins an STA, which makes it an outsider that asks for the MTA without
    // being a member.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    std::shared_ptr<Apartment> mta;
    // The latches fix the order in both passes. With member_first the thread joins, the test asks,
    // and the thread then compares; otherwise the test asks before the thread joins. In both, mta
    // is set before asked is counted down, so the thread reads it only afterwards.
    std::latch joined(1), asked(1);
    std::thread member([&] {
      if (!member_first) asked.wait();
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      joined.count_down();
      if (member_first) asked.wait();
      EXPECT_EQ(innkeep::apartment_of_this_thread(), mta) << "the thread is in the one MTA";
      CoUninitialize();
    });
    if (member_first) joined.wait();
    mta = innkeep::multi_threaded_apartment();
    ASSERT_NE(mta, nullptr);
    EXPECT_EQ(mta->kind(), ApartmentKind::multi_threaded);
    asked.count_down();
    member.join();
    EXPECT_FALSE(mta->torn_down()) << "its last member left, but a caller outside it asked for it";
    // With no member left the call is still served, and the callback reports that it ran in the
    // multi-threaded apartment.
    auto reply =
        call_text(*mta, [] { return innkeep::current_apartment() == ApartmentKind::multi_threaded ? "mta" : "?"; });
    EXPECT_EQ(innkeep::test::text_of(reply.body), "mta");
    // The test's thread is now the last one in an apartment, so its leaving ends the MTA too.
    CoUninitialize();
    EXPECT_TRUE(mta->torn_down());
  }
}

TEST(ApartmentTeardown, AProcessThatEndsInsideItsApartmentsEndsCleanly) {
  // A process that never calls CoUninitialize: its workers and host STA are alive, and another
  // STA thread is still pumping, when exit() runs the static destructors.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child has to get through exit and end with code 3. A crash while static objects are
  // destroyed would end it by a signal or with another code and fail the test. The nested call
  // makes sure that both the STA thread and an MTA worker have really served something by then.
  EXPECT_EXIT(
      {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        auto host = innkeep::host_apartment();
        call_text(*host, [] { return ""; });
        auto mta = innkeep::apartment_of_this_thread();
        auto* sta = new StaThread;  // never stopped
        call_text(sta->apartment(), [&] { return text_of(call_text(*mta, [] { return "from a worker"; }).body); });
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
