// The dialog calls in one process, against the root's real desktop (started on first use).
#include <innkeep/dialog.h>
#include <innkeep/message_box.h>
#include <innkeep/module.h>
#include <innkeep/win32_error.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives a small dialog template through creation, text access, keyboard handling and destruction,
// watching it through one shared dialog procedure. That procedure appends what it receives to a
// global list, which the tests read after each step, and remembers the last window it served. The
// helper clears the list and creates a modeless dialog with parameter 7, whereas parameter 42
// makes the procedure end a modal one. The list has no lock: the test that fills it from another
// thread joins that thread before reading.
struct Seen {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};
std::vector<Seen> seen;
// The modal call does not hand its window back, so this is how its test learns which handle to
// check.
HWND last_dialog = nullptr;

INT_PTR record(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  last_dialog = dialog;
  seen.push_back(Seen{message, wparam, lparam});
  if (message == WM_INITDIALOG) {
    // Visible in the procedure before the window is shown.
    EXPECT_FALSE(ShowWindow(dialog, SW_HIDE)) << "not shown during WM_INITDIALOG";
    // Five characters, which later tests count on when they expect a text length of 5.
    SetDlgItemTextA(dialog, 10, "start");
    // Posted rather than ended here, so the modal loop has to fetch and dispatch a message before
    // the dialog can close.
    if (lparam == 42) PostMessageA(dialog, WM_APP, 0, 0);
    return TRUE;
  }
  if (message == WM_APP) EndDialog(dialog, 42);
  return FALSE;
}

// Needs the template with id 101 in the running module. The window belongs to the calling thread,
// which has to destroy it or end.
HWND make_dialog() {
  seen.clear();
  HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(101), nullptr, record, 7);
  EXPECT_NE(dialog, nullptr) << "error " << GetLastError();
  return dialog;
}

TEST(Dialog, InitialisationComesFirstWithTheFirstTabStopAndTheParameter) {
  HWND dialog = make_dialog();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].message, WM_INITDIALOG);
  EXPECT_EQ(reinterpret_cast<HWND>(seen[0].wparam), GetDlgItem(dialog, 1))
      << "the default button is the first tab stop";
  EXPECT_EQ(seen[0].lparam, 7);
  // ShowWindow returns the earlier visibility, not success: the first call finds the window
  // hidden, the second finds it shown by the first.
  EXPECT_FALSE(ShowWindow(dialog, SW_SHOW)) << "the template is not visible";
  EXPECT_TRUE(ShowWindow(dialog, SW_SHOW));
  EXPECT_EQ(GetParent(GetDlgItem(dialog, 10)), dialog);
  char caption[16];
  EXPECT_EQ(GetWindowTextA(dialog, caption, sizeof caption), 5);
  EXPECT_STREQ(caption, "Small");
  EXPECT_TRUE(DestroyWindow(dialog));
  EXPECT_EQ(seen.back().message, WM_DESTROY);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_FALSE(IsWindow(GetDlgItem(dialog, 10))) << "its controls went with it";
}

TEST(Dialog, ControlTextsAreReadWithTheBufferLimits) {
  HWND dialog = make_dialog();
  EXPECT_EQ(GetWindowTextLengthA(GetDlgItem(dialog, 10)), 5) << "set during WM_INITDIALOG";
  ASSERT_TRUE(SetDlgItemTextA(dialog, 10, "Cardosa"));
  struct Case {
    // The capacity includes the terminating null, so 8 holds all seven letters of "Cardosa", 7
    // cuts it to "Cardos" and 1 leaves room for the null alone.
    int capacity;
    UINT copied;
    const char* text;
  };
  for (const Case& c : {Case{64, 7, "Cardosa"}, Case{8, 7, "Cardosa"}, Case{7, 6, "Cardos"}, Case{1, 0, ""}}) {
    char buffer[64];
    // The filler keeps a stray zero byte from passing for a terminator the call failed to write.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(GetDlgItemTextA(dialog, 10, buffer, c.capacity), c.copied) << c.capacity;
    EXPECT_STREQ(buffer, c.text) << c.capacity;
  }
  char untouched[4] = "abc";
  EXPECT_EQ(GetDlgItemTextA(dialog, 10, untouched, 0), 0u);
  EXPECT_STREQ(untouched, "abc") << "a capacity of 0 writes nothing";
  // A null text clears the control.
  ASSERT_TRUE(SetWindowTextA(GetDlgItem(dialog, 10), nullptr));
  EXPECT_EQ(GetWindowTextLengthA(GetDlgItem(dialog, 10)), 0);
  DestroyWindow(dialog);
}

TEST(Dialog, MissingControlsWindowsAndTemplatesFailWithTheirErrors) {
  HWND dialog = make_dialog();
  char buffer[8] = "abc";
  SetLastError(0);
  // Each error is saved straight after its call, since a later call or an assertion's own work may
  // replace the thread's last error. The checks wait until all are collected.
  bool no_item = GetDlgItem(dialog, 99) == nullptr;
  DWORD item_error = GetLastError();
  bool no_set = !SetDlgItemTextA(dialog, 99, "x");
  DWORD set_error = GetLastError();
  // The buffer starts as "abc", so its empty first character shows that the failing call still
  // terminated it.
  bool no_get = GetDlgItemTextA(reinterpret_cast<HWND>(0x42), 10, buffer, sizeof buffer) == 0 && buffer[0] == '\0';
  DWORD get_error = GetLastError();
  bool no_template =
      CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(999), nullptr, record, 0) == nullptr;
  DWORD template_error = GetLastError();
  bool no_procedure =
      CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(101), nullptr, nullptr, 0) == nullptr;
  DWORD procedure_error = GetLastError();
  bool foreign = false;
  DWORD foreign_error = 0;
  // Only the thread that created a window may destroy it. The last error is kept per thread, so it
  // must be read inside this one; the join makes both results ready to read.
  std::thread([&] {
    foreign = !DestroyWindow(dialog);
    foreign_error = GetLastError();
  }).join();
  struct Case {
    const char* what;
    bool failed;
    DWORD error;
    LONG expected;
  };
  for (const Case& c : {Case{"GetDlgItem", no_item, item_error, ERROR_CONTROL_ID_NOT_FOUND},
                        Case{"SetDlgItemTextA", no_set, set_error, ERROR_CONTROL_ID_NOT_FOUND},
                        Case{"GetDlgItemTextA of no window", no_get, get_error, ERROR_INVALID_WINDOW_HANDLE},
                        Case{"a missing template", no_template, template_error, ERROR_RESOURCE_NAME_NOT_FOUND},
                        Case{"no procedure", no_procedure, procedure_error, ERROR_INVALID_PARAMETER},
                        Case{"another thread's DestroyWindow", foreign, foreign_error, ERROR_ACCESS_DENIED}}) {
    EXPECT_TRUE(c.failed) << c.what;
    EXPECT_EQ(c.error, static_cast<DWORD>(c.expected)) << c.what;
  }
  EXPECT_TRUE(IsWindow(dialog)) << "the refused calls changed nothing";
  // Still the five letters of "start", so the text meant for the missing control 99 did not land
  // in this one.
  EXPECT_EQ(GetWindowTextLengthA(GetDlgItem(dialog, 10)), 5);
  DestroyWindow(dialog);
}

TEST(Dialog, IsDialogMessageTurnsEnterAndEscapeIntoCommandsAndDispatchesTheRest) {
  HWND dialog = make_dialog();
  HWND edit = GetDlgItem(dialog, 10);
  struct Case {
    HWND to;
    UINT message;
    WPARAM key;
    BOOL taken;
    UINT then;  // the command's id, 0: no command follows
  };
  // Enter in the edit control stands for the default button, id 1, and Escape for IDCANCEL. The
  // message to the dialog itself is dispatched, and the one with no window is left to the caller.
  // WM_APP itself is avoided because the procedure answers it by ending the dialog.
  for (const Case& c : {Case{edit, WM_KEYDOWN, VK_RETURN, TRUE, 1}, Case{dialog, WM_KEYDOWN, VK_ESCAPE, TRUE, IDCANCEL},
                        Case{dialog, WM_APP + 1, 0, TRUE, 0}, Case{nullptr, WM_APP + 2, 0, FALSE, 0}}) {
    seen.clear();
    ASSERT_TRUE(PostMessageA(c.to, c.message, c.key, 0));
    MSG message{};
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(IsDialogMessageA(dialog, &message), c.taken) << c.message;
    // Without a command the queue must be empty. A taken message has reached the procedure exactly
    // once, directly from IsDialogMessageA.
    if (c.then == 0) {
      EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
      if (c.taken) {
        ASSERT_EQ(seen.size(), 1u) << "dispatched to the procedure";
        EXPECT_EQ(seen[0].message, c.message);
      }
      continue;
    }
    // The command arrives through the queue, so it has to be fetched and dispatched before the
    // procedure can record it.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.hwnd, dialog);
    EXPECT_EQ(message.message, WM_COMMAND);
    // The low word carries the control's id and the high word the notification code.
    EXPECT_EQ(message.wParam, MAKEWPARAM(static_cast<WORD>(c.then), BN_CLICKED));
    EXPECT_EQ(reinterpret_cast<HWND>(message.lParam), GetDlgItem(dialog, static_cast<int>(c.then)));
    DispatchMessageA(&message);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().message, WM_COMMAND);
  }
  DestroyWindow(dialog);
}

TEST(Dialog, AThreadsDialogsGoWhenTheThreadEnds) {
  HWND made = nullptr;
  HWND edit = nullptr;
  // Leaves without destroying the dialog, so that the thread's end alone has to remove it and its
  // controls.
  std::thread([&] {
    made = make_dialog();
    edit = GetDlgItem(made, 10);
    EXPECT_TRUE(IsWindow(made));
  }).join();
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(IsWindow(made));
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_NE(seen.back().message, static_cast<UINT>(WM_DESTROY)) << "no message reaches a window whose thread has gone";
}

TEST(Dialog, DialogBoxReturnsWhatEndDialogWasGivenAndDestroysTheDialog) {
  seen.clear();
  // Parameter 42 sets off the posted WM_APP, whose handler calls EndDialog with 42; with any other
  // parameter nothing here would end the modal loop.
  EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(101), nullptr, record, 42), 42);
  EXPECT_FALSE(IsWindow(last_dialog));
  // With no such template no dialog is made, and the -1 reports the failure rather than a result
  // from EndDialog.
  EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(999), nullptr, record, 42), -1);
}

}  // namespace
