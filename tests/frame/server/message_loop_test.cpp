// The two message loops of a local-server program: both dispatch every message until WM_QUIT;
// only the loop of a program with windows turns key messages into characters.
#include <frame/message_loop.h>

#include <innkeep/message_queue.h>
#include <innkeep/thread.h>

#include <gtest/gtest.h>

namespace {

struct Seen {
  bool work_ran = false;
  bool character_queued = false;
};

// Posts a key press and then a work item that looks for the character the press became, ends
// the loop and reports what it saw.
Seen run_loop_over_a_key_press(frame::MessageLoop loop) {
  innkeep::ensure_thread_queue();
  Seen seen;
  const DWORD self = GetCurrentThreadId();
  EXPECT_TRUE(PostThreadMessageA(self, WM_KEYDOWN, 'A', 0));
  EXPECT_TRUE(innkeep::post_work(self, [&seen] {
    seen.work_ran = true;
    MSG message;
    seen.character_queued = PeekMessageA(&message, nullptr, WM_CHAR, WM_CHAR, PM_REMOVE) && message.wParam == 'a';
    PostQuitMessage(0);
  }));
  frame::run_message_loop(loop);
  return seen;
}

TEST(MessageLoop, TranslatesKeysOnlyWhenAskedAndEndsAtTheQuitMessage) {
  struct Case {
    frame::MessageLoop loop;
    bool translates;
  } cases[] = {{frame::MessageLoop::translate_keys, true}, {frame::MessageLoop::plain, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.translates ? "translate_keys" : "plain");
    Seen seen = run_loop_over_a_key_press(c.loop);
    EXPECT_TRUE(seen.work_ran) << "the loop dispatches thread work";
    EXPECT_EQ(seen.character_queued, c.translates);
  }
}

}  // namespace
