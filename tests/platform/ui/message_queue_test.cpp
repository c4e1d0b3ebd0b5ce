/*
 * Exercises a thread's message queue: posting, retrieval with and without removal, filters, work
 * items, waits on the queue together with events, and characters made from key messages. Most
 * tests post to the queue of the thread that runs them and read it back there, so each must leave
 * that queue empty for the next. Tests that need a second reader use a helper thread that pumps
 * messages until it gets a quit; what it recorded may be read only once it has been joined.
 */
#include <innkeep/message_queue.h>
#include <innkeep/sync.h>
#include <innkeep/thread.h>
#include <innkeep/win32_error.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

constexpr UINT WM_TEST_A = WM_USER + 1;
constexpr UINT WM_TEST_B = WM_USER + 2;
// WM_TEST_C lies in the WM_APP range and the other two below it, so a filter starting at WM_APP
// can tell them apart.
constexpr UINT WM_TEST_C = WM_APP + 3;

// A thread that pumps its own queue until WM_QUIT, recording what it got.
class PumpingThread {
 public:
  // Returns only when the new thread has made its queue and published its id, so a caller can post
  // to id straight away. The thread starts in the body, after every member is initialised, because
  // it writes to them.
  PumpingThread() {
    thread_ = std::thread([this] {
      innkeep::ensure_thread_queue();
      id_.set_value(GetCurrentThreadId());
      MSG message;
      // The comparison with 0 ends the loop on WM_QUIT, which gives 0, and also on a failure,
      // which gives -1 and would otherwise count as true.
      while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        received.push_back(message.message);
        DispatchMessageA(&message);
      }
      exit_code = static_cast<int>(message.wParam);
    });
    id = id_.get_future().get();
  }
  ~PumpingThread() {
    if (thread_.joinable()) {
      PostThreadMessageA(id, WM_NULL, 0, 0);
      join();
    }
  }
  // Joining is also what makes received and exit_code readable: the pumping thread writes both
  // without a lock.
  void join() { thread_.join(); }

  DWORD id = 0;
  std::vector<UINT> received;
  // Stays -1 until the loop ends, so a quit with code 0 can be told from no quit at all.
  int exit_code = -1;

 private:
  std::promise<DWORD> id_;
  std::thread thread_;
};

TEST(MessageQueue, PostedMessagesArriveInOrderThenQuit) {
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_TEST_A, 1, 10))
      << "posting to oneself is a first use, which makes the queue";
  PostMessageA(nullptr, WM_TEST_B, 2, 20);
  PostQuitMessage(7);
  PostMessageA(nullptr, WM_TEST_C, 3, 30);  // posted after the quit, still retrieved before it

  struct Expected {
    UINT message;
    WPARAM wparam;
    BOOL result;
  };
  // The quit comes last although WM_TEST_C was posted after it, and its wParam is the 7 given to
  // PostQuitMessage.
  for (const Expected& expected : {Expected{WM_TEST_A, 1, TRUE}, Expected{WM_TEST_B, 2, TRUE},
                                   Expected{WM_TEST_C, 3, TRUE}, Expected{WM_QUIT, 7, FALSE}}) {
    MSG message{};
    EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), expected.result);
    EXPECT_EQ(message.message, expected.message);
    EXPECT_EQ(message.wParam, expected.wparam);
    EXPECT_EQ(message.hwnd, nullptr);
  }
  MSG none;
  EXPECT_FALSE(PeekMessageA(&none, nullptr, 0, 0, PM_REMOVE)) << "the quit is retrieved once";
}

TEST(MessageQueue, PeekMessageKeepsOrRemovesAndFilters) {
  PostMessageA(nullptr, WM_TEST_A, 1, 0);
  PostMessageA(nullptr, WM_TEST_C, 2, 0);
  PostQuitMessage(3);
  MSG message{};

  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(message.message, WM_TEST_A);
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(message.message, WM_TEST_A) << "PM_NOREMOVE leaves the message first in line";

  // A range skips earlier messages outside it and leaves them in place.
  ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_APP, 0xFFFF, PM_REMOVE));
  EXPECT_EQ(message.message, WM_TEST_C);
  EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_APP, WM_APP + 100, PM_REMOVE))
      << "the quit lies outside the range, and nothing else is in it";
  // A window of -1 selects messages that belong to no window. WM_TEST_A was posted to a null
  // window, so it matches.
  ASSERT_TRUE(PeekMessageA(&message, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_TEST_A);
  ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
  EXPECT_EQ(message.message, WM_QUIT);
  EXPECT_EQ(message.wParam, 3u);
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_QUIT) << "PM_NOREMOVE left the quit pending";
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, BadArgumentsFailClearlyAndLoseNothing) {
  PostMessageA(nullptr, WM_TEST_A, 5, 0);
  MSG message{};
  HWND bogus = reinterpret_cast<HWND>(0x1234);
  // Clearing the error first ensures that the code checked below was set by the failing call.
  SetLastError(0);
  EXPECT_EQ(GetMessageA(&message, bogus, 0, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(PeekMessageA(nullptr, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PostMessageA(bogus, WM_TEST_A, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));

  // A thread id nobody has: a thread that has ended.
  DWORD ended = 0;
  // The thread makes its queue before it ends, so the posts below fail because the thread is gone,
  // not because it never had a queue. The join guarantees that it has ended.
  std::thread([&] {
    innkeep::ensure_thread_queue();
    ended = GetCurrentThreadId();
  }).join();
  EXPECT_FALSE(PostThreadMessageA(ended, WM_TEST_A, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  EXPECT_FALSE(innkeep::post_work(ended, [] {}));

  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_TEST_A);
  EXPECT_EQ(message.wParam, 5u) << "the failed calls left the queue as it was";
}

TEST(MessageQueue, AnotherThreadsPostWakesABlockedGetMessage) {
  PumpingThread pump;
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&pump, i] {
      for (int n = 0; n < 50; ++n) ASSERT_TRUE(PostThreadMessageA(pump.id, WM_TEST_A + i, n, 0));
    });
  }
  // The quit may be posted only after all posters are done; then all 4 x 50 = 200 messages are
  // ahead of it in the queue and must be received before the loop stops.
  for (auto& poster : posters) poster.join();
  // A posted WM_QUIT is an ordinary message to GetMessage, which then returns 0.
  ASSERT_TRUE(PostThreadMessageA(pump.id, WM_QUIT, 0, 0));
  pump.join();
  EXPECT_EQ(pump.received.size(), 200u);
  EXPECT_EQ(pump.exit_code, 0);
}

TEST(MessageQueue, WorkItemsRunOnTheTargetThreadInPostingOrder) {
  PumpingThread pump;
  // The items fill these vectors on the pumping thread. They need no lock, since this thread reads
  // them only after the join.
  std::vector<int> order;
  std::vector<DWORD> ran_on;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(innkeep::post_work(pump.id, [&, i] {
      order.push_back(i);
      ran_on.push_back(GetCurrentThreadId());
    }));
  }
  // The throwing item sits before the quitting one, so exit code 4 can be reached only if the loop
  // outlives the exception.
  ASSERT_TRUE(innkeep::post_work(pump.id, [] { throw std::runtime_error("a failing item"); }));
  ASSERT_TRUE(innkeep::post_work(pump.id, [] { PostQuitMessage(4); }));
  pump.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ran_on, (std::vector<DWORD>(3, pump.id)));
  EXPECT_EQ(pump.exit_code, 4) << "a throwing item did not stop the loop";
}

// The queue's wait polls the event's descriptor while other threads' sets go through the
// futex path: a set from elsewhere must reach the poll, and a futex waiter on the same event too.
TEST(MessageQueue, AnEventSetElsewhereEndsTheQueueWaitAndAPlainWaitAlike) {
  // The event is manual-reset: one SetEvent has to end both waits, and an auto-reset event would
  // release just one of them. It stays set, so it does not matter whether the set comes before or
  // after either wait begins.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const HANDLE events[] = {event};
  std::future<DWORD> plain = std::async(std::launch::async, [event] { return WaitForSingleObject(event, 60000); });
  std::thread setter([event] { SetEvent(event); });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, events, FALSE, 60000, QS_ALLINPUT), WAIT_OBJECT_0);
  EXPECT_EQ(plain.get(), WAIT_OBJECT_0);
  setter.join();
  CloseHandle(event);
}

TEST(MessageQueue, WaitingOnTheQueueAndEvents) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const HANDLE events[] = {event};

  // Neither the event nor the queue has anything yet, so the wait runs its full 20 ms.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, events, FALSE, 20, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));

  SetEvent(event);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, events, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the wait took the auto-reset signal";

  // The capture is evaluated here, on the waiting thread; inside the lambda GetCurrentThreadId
  // would name the poster instead.
  std::thread poster([target = GetCurrentThreadId()] { PostThreadMessageA(target, WM_TEST_B, 0, 0); });
  // The queue is reported as the index after the last handle: with one event, index 0 is the event
  // and index 1 the queue.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, events, FALSE, 60000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  poster.join();
  MSG message{};
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(message.message, WM_TEST_B);
  // The message was already seen by the PM_NOREMOVE peek, yet it still counts. Only its removal
  // below makes the same wait time out.
  EXPECT_EQ(innkeep::wait_for_queue_or(events, 0), 1u) << "a pending message keeps the queue ready";
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(innkeep::wait_for_queue_or(events, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // Closing the event leaves a stale handle in events, which must make the wait fail at once
  // rather than time out.
  CloseHandle(event);
  SetLastError(0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, events, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_NE(GetLastError(), 0u);
}

TEST(MessageQueue, TranslateMessagePostsCharactersForCharacterKeys) {
  // translated is the expected result of the call. posted is the message it should leave in the
  // queue, with 0 meaning none, and character is that message's wParam.
  struct Case {
    UINT message;
    WPARAM key;
    BOOL translated;
    UINT posted;
    WPARAM character;
  };
  // The result says whether the message was a key message, not whether a character came of it:
  // WM_KEYUP for 'A' returns TRUE and posts nothing, while WM_TEST_A returns FALSE. Letter keys
  // carry the capital as their code and give the small letter here, and a WM_SYSKEYDOWN gives
  // WM_SYSCHAR in place of WM_CHAR.
  for (const Case& c :
       {Case{WM_KEYDOWN, 'A', TRUE, WM_CHAR, 'a'}, Case{WM_KEYDOWN, '7', TRUE, WM_CHAR, '7'},
        Case{WM_KEYDOWN, VK_RETURN, TRUE, WM_CHAR, VK_RETURN}, Case{WM_SYSKEYDOWN, 'X', TRUE, WM_SYSCHAR, 'x'},
        Case{WM_KEYDOWN, 0x70, TRUE, 0, 0}, Case{WM_KEYUP, 'A', TRUE, 0, 0}, Case{WM_TEST_A, 'A', FALSE, 0, 0}}) {
    MSG key{nullptr, c.message, c.key, 0, 0, {}};
    EXPECT_EQ(TranslateMessage(&key), c.translated) << c.message << " " << c.key;
    MSG posted{};
    if (c.posted == 0) {
      EXPECT_FALSE(PeekMessageA(&posted, nullptr, 0, 0, PM_REMOVE)) << c.message << " " << c.key;
    } else {
      // Removing the character leaves the queue empty, which the cases that expect no message rely
      // on.
      ASSERT_TRUE(PeekMessageA(&posted, nullptr, 0, 0, PM_REMOVE));
      EXPECT_EQ(posted.message, c.posted);
      EXPECT_EQ(posted.wParam, c.character);
    }
  }
}

}  // namespace
