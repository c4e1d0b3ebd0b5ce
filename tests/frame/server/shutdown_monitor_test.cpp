// The shutdown monitor of a local-server program, driven directly on the test's thread: the
// thread is the program's main thread, and the monitor's quit message arrives in its queue.
#include <frame/server_module.h>

#include <innkeep/message_queue.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

INNKEEP_GUID(kNoLibrary, 0x6A1D2C40, 0x5E4B, 0x4F7A, 0x9C, 0x21, 0x3B, 0x7E, 0x40, 0x11, 0xA2, 0x01);

// Far beyond the idle time, so that only a monitor that never posts misses it.
constexpr milliseconds kPatience{20000};
// How much earlier than the idle time after its cause a quit may be seen: the monitor's clock
// starts a little before the test reads its own.
constexpr milliseconds kEarly{250};
constexpr milliseconds kIdleTime{frame::ServerModule::kIdleTime};

// Waits up to `limit` for WM_QUIT in the calling thread's queue; the time it came, or nothing.
std::optional<Clock::time_point> wait_for_quit(milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
      if (message.message == WM_QUIT) return Clock::now();
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return std::nullopt;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - now).count() + 1;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
  }
}

class ShutdownMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    module_.start(nullptr, classes_, kNoLibrary);
    ASSERT_TRUE(module_.start_monitor());
  }

  frame::ClassEntry classes_[1] = {frame::end_of_classes()};
  frame::ServerModule module_;
};

TEST_F(ShutdownMonitor, PostsTheQuitTheIdleTimeAfterTheCountLastFellToZero) {
  module_.lock();
  module_.lock();
  module_.unlock();
  module_.unlock();
  const Clock::time_point idle = Clock::now();
  std::optional<Clock::time_point> quit = wait_for_quit(kPatience);
  ASSERT_TRUE(quit.has_value()) << "no quit within " << kPatience.count() << " ms of the count's fall to 0";
  EXPECT_GE(*quit - idle, kIdleTime - kEarly);
  EXPECT_EQ(wait_for_quit(milliseconds(0)), std::nullopt) << "one quit only";
}

TEST_F(ShutdownMonitor, ACountThatRoseAgainWithinTheIdleTimeSendsItBackToWaiting) {
  // An object goes and a LockServer(TRUE) comes at once: when the idle time is over the count
  // is 1, and the monitor waits again without limit.
  module_.lock();
  module_.unlock();
  module_.lock();
  EXPECT_EQ(wait_for_quit(kIdleTime + milliseconds(3000)), std::nullopt) << "the program is locked";
  module_.unlock();
  const Clock::time_point idle = Clock::now();
  std::optional<Clock::time_point> quit = wait_for_quit(kPatience);
  ASSERT_TRUE(quit.has_value()) << "the matching unlock starts the idle time";
  EXPECT_GE(*quit - idle, kIdleTime - kEarly);
}

TEST_F(ShutdownMonitor, ANewFallToZeroWithinTheIdleTimeStartsItAgain) {
  module_.lock();
  module_.unlock();
  // Half the idle time passes: a monitor that did not start again would post the quit at once
  // after the next fall.
  EXPECT_EQ(wait_for_quit(kIdleTime / 2), std::nullopt);
  module_.lock();
  module_.unlock();
  const Clock::time_point last_fall = Clock::now();
  std::optional<Clock::time_point> quit = wait_for_quit(kPatience);
  ASSERT_TRUE(quit.has_value());
  EXPECT_GE(*quit - last_fall, kIdleTime - kEarly);
}

TEST(ShutdownMonitorEnd, AModuleEndingWhileItsMonitorWaitsPostsNoQuit) {
  frame::ClassEntry classes[1] = {frame::end_of_classes()};
  {
    frame::ServerModule module;
    module.start(nullptr, classes, kNoLibrary);
    ASSERT_TRUE(module.start_monitor());
    module.lock();
    module.unlock();  // the monitor is inside its idle time when the module goes
  }
  EXPECT_EQ(wait_for_quit(kIdleTime + milliseconds(2000)), std::nullopt);
}

}  // namespace
