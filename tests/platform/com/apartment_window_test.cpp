// Apartments with windows, against the root's real desktop: a call into an STA inside a message
// box's modal loop runs there, and an STA waiting on an outgoing call serves calls and posted
// messages but holds what a person does to its windows until the call returns.
#include <innkeep/dialog.h>
#include <innkeep/internal/apartment_object.h>
#include <innkeep/message_box.h>
#include <innkeep/module.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "apartment_threads.h"
#include "child_process.h"

namespace {

using innkeep::Apartment;
using innkeep::test::call_text;
using innkeep::test::desktop_tool;
using innkeep::test::kBound;
using innkeep::test::StaThread;

class ApartmentWindows : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(desktop_tool({"stop"}).status, 0); }
};

TEST_F(ApartmentWindows, ACallIntoAnStaInsideAMessageBoxRunsInItsModalLoop) {
  std::promise<std::shared_ptr<Apartment>> made;
  std::atomic<bool> box_returned{false};
  int box_result = -1;
  // The box's modal loop is the only place this thread pumps.
  std::thread sta([&] {
    CoInitialize(nullptr);
    made.set_value(innkeep::apartment_of_this_thread());
    box_result = MessageBoxA(nullptr, "Waiting for a call", "Modal", MB_OK);
    box_returned = true;
    CoUninitialize();
  });
  std::shared_ptr<Apartment> apartment = made.get_future().get();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  DWORD ran_on = 0;
  bool inside_the_box = false;
  auto reply = call_text(*apartment, [&] {
    ran_on = GetCurrentThreadId();
    inside_the_box = !box_returned;
    return "served";
  });
  EXPECT_EQ(reply.result, S_OK);
  EXPECT_EQ(innkeep::test::text_of(reply.body), "served");
  EXPECT_EQ(ran_on, apartment->thread());
  EXPECT_TRUE(inside_the_box);
  auto answered = desktop_tool({"answer", "Modal", "ok"});
  EXPECT_EQ(answered.status, 0) << answered.output;
  sta.join();
  EXPECT_EQ(box_result, IDOK);
  CoUninitialize();
}

// What reached the dialogs of the waiting thread, in order; touched only on that thread.
std::vector<std::string> seen;

INT_PTR record(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  char caption[16] = "";
  GetWindowTextA(dialog, caption, sizeof caption);
  if (message == WM_COMMAND) seen.push_back(std::string("command ") + caption + " " + std::to_string(LOWORD(wparam)));
  if (message == WM_APP) seen.push_back(std::string("posted ") + caption);
  return message == WM_INITDIALOG;
}

// Waits on the calling thread, without taking anything from its queue, until `window` has a
// WM_COMMAND queued.
bool command_queued_for(HWND window) {
  auto deadline = std::chrono::steady_clock::now() + kBound;
  MSG message;
  while (!PeekMessageA(&message, window, WM_COMMAND, WM_COMMAND, PM_NOREMOVE)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_F(ApartmentWindows, AnStaWaitingOnACallHoldsUserInputUntilItReturnsAndServesTheRest) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  std::shared_ptr<Apartment> waiting = innkeep::apartment_of_this_thread();
  HWND first = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(101), nullptr, record, 0);
  HWND second = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(102), nullptr, record, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ShowWindow(first, SW_SHOW);
  ShowWindow(second, SW_SHOW);

  StaThread callee;
  bool both_queued = false;
  auto reply = call_text(callee.apartment(), [&] {
    // A person presses both buttons while the first thread waits on this call.
    for (const char* caption : {"First", "Second"}) {
      auto clicked = desktop_tool({"click", caption, "Go"});
      EXPECT_EQ(clicked.status, 0) << caption << ": " << clicked.output;
    }
    PostMessageA(first, WM_APP, 0, 0);
    // Back in the waiting thread: its input has arrived, and stays queued.
    auto callback = call_text(*waiting, [&] {
      both_queued = command_queued_for(second) && command_queued_for(first);
      return "";
    });
    EXPECT_EQ(callback.result, S_OK);
    return "done";
  });
  EXPECT_EQ(reply.result, S_OK);
  EXPECT_TRUE(both_queued);
  seen.push_back("returned");
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  EXPECT_EQ(seen, (std::vector<std::string>{"posted First", "returned", "command First 1", "command Second 1"}));
  DestroyWindow(first);
  DestroyWindow(second);
  callee.stop();
  CoUninitialize();
}

}  // namespace
