// The window system's entries when memory runs out, against the root's real desktop: those that
// need memory fail as their kind of entry fails, with ERROR_OUTOFMEMORY as the last error, and
// leave every window as it was; those that only read need none. Later calls work as before.
#include <innkeep/dialog.h>
#include <innkeep/message_box.h>
#include <innkeep/message_queue.h>
#include <innkeep/module.h>
#include <innkeep/sync.h>
#include <innkeep/thread.h>
#include <innkeep/win32_error.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "refused_allocations.h"

namespace {

using innkeep::test::RefusedAllocations;

// Generous bound for a wait that should fail at once; should it sleep instead, it times out.
constexpr DWORD kPatience = 10000;
// A text long enough that no string keeps it inside itself.
constexpr const char* kLongText = "a text of more than a few characters";
constexpr const char16_t* kWideLongText = u"a text of more than a few characters";
constexpr int kEdit = 10;

std::string noted;

// What a procedure may do on any message: here, on WM_APP, something that needs memory.
INT_PTR procedure(HWND, UINT message, WPARAM, LPARAM) {
  if (message == WM_APP) noted = std::string(kLongText) + " noted";
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

HWND create_dialog() {
  return CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(101), nullptr, procedure, 0);
}

std::string text_of(HWND window) {
  char text[64];
  GetWindowTextA(window, text, sizeof text);
  return text;
}

struct Case {
  const char* name;
  std::function<bool(HWND dialog)> failed;  // calls the entry; true when it reported a failure
};

const Case kNeedMemory[] = {
    {"CreateDialogParamA", [](HWND) { return create_dialog() == nullptr; }},
    {"DialogBoxParamA",
     [](HWND) {
       return DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(101), nullptr, procedure, 0) == -1;
     }},
    {"SetDlgItemTextA", [](HWND dialog) { return !SetDlgItemTextA(dialog, kEdit, kLongText); }},
    {"SetWindowTextA", [](HWND dialog) { return !SetWindowTextA(dialog, kLongText); }},
    // Its result is the old visibility, FALSE here either way: the last error tells.
    {"ShowWindow", [](HWND dialog) { return !ShowWindow(dialog, SW_SHOW); }},
    {"DestroyWindow", [](HWND dialog) { return !DestroyWindow(dialog); }},
    {"DispatchMessageA to a procedure that allocates",
     [](HWND dialog) {
       MSG message{dialog, WM_APP, 0, 0, 0, POINT{0, 0}};
       return DispatchMessageA(&message) == 0;
     }},
    {"MessageBoxA", [](HWND dialog) { return MessageBoxA(dialog, kLongText, "Refused", MB_OK) == 0; }},
    {"MessageBoxW", [](HWND dialog) { return MessageBoxW(dialog, kWideLongText, u"Refused", MB_OK) == 0; }},
};

TEST(UiEntriesOutOfMemory, DialogsWindowsAndBoxesFailAndLeaveTheWindowsAsTheyWere) {
  for (const Case& c : kNeedMemory) {
    SCOPED_TRACE(c.name);
    HWND dialog = create_dialog();
    ASSERT_NE(dialog, nullptr) << "error " << GetLastError();
    ASSERT_TRUE(SetDlgItemTextA(dialog, kEdit, "Cardosa"));
    noted.clear();
    SetLastError(ERROR_SUCCESS);
    bool failed = false;
    {
      RefusedAllocations refused;
      failed = c.failed(dialog);
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_EQ(text_of(dialog), "Small");
    EXPECT_EQ(text_of(GetDlgItem(dialog, kEdit)), "Cardosa");
    EXPECT_FALSE(ShowWindow(dialog, SW_SHOW)) << "still hidden";
    EXPECT_TRUE(ShowWindow(dialog, SW_SHOW));
    EXPECT_TRUE(SetWindowTextA(dialog, kLongText));
    EXPECT_EQ(text_of(dialog), kLongText);
    EXPECT_TRUE(DestroyWindow(dialog));
    EXPECT_FALSE(IsWindow(dialog));
  }
}

TEST(UiEntriesOutOfMemory, ReadingAWindowNeedsNoMemory) {
  HWND dialog = create_dialog();
  ASSERT_NE(dialog, nullptr) << "error " << GetLastError();
  ASSERT_TRUE(SetDlgItemTextA(dialog, kEdit, kLongText));
  char text[64];
  std::memset(text, 'x', sizeof text);
  {
    RefusedAllocations refused;
    EXPECT_TRUE(IsWindow(dialog));
    HWND edit = GetDlgItem(dialog, kEdit);
    EXPECT_NE(edit, nullptr);
    EXPECT_EQ(GetParent(edit), dialog);
    EXPECT_EQ(GetWindowTextLengthA(edit), static_cast<int>(std::strlen(kLongText)));
    EXPECT_EQ(GetDlgItemTextA(dialog, kEdit, text, sizeof text), std::strlen(kLongText));
    EXPECT_EQ(GetWindowTextA(dialog, text + 40, 6), 5);
  }
  EXPECT_STREQ(text, kLongText);
  EXPECT_STREQ(text + 40, "Small");
  DestroyWindow(dialog);
}

// Enough chances for any call here to get all the memory it needs.
constexpr size_t kMostAllocations = 100000;

// Each allocation of a dialog's creation fails in turn: every failure takes out the windows it
// had added, so that no handle made meanwhile (handles count up) names a window.
TEST(UiEntriesOutOfMemory, ADialogFailingAtAnyAllocationLeavesNoWindow) {
  HWND before = create_dialog();  // the desktop is reached with memory
  ASSERT_NE(before, nullptr) << "error " << GetLastError();
  ASSERT_TRUE(DestroyWindow(before));
  HWND made = nullptr;
  size_t granted = 0;
  for (; granted < kMostAllocations; ++granted) {
    SetLastError(ERROR_SUCCESS);
    {
      RefusedAllocations refused(granted);
      made = create_dialog();
    }
    if (made != nullptr) break;
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY)) << granted;
  }
  ASSERT_NE(made, nullptr);
  EXPECT_GT(granted, 1u) << "making a dialog needs memory";
  for (auto handle = reinterpret_cast<uintptr_t>(before); handle < reinterpret_cast<uintptr_t>(made); ++handle)
    ASSERT_FALSE(IsWindow(reinterpret_cast<HWND>(handle))) << std::hex << handle;
  EXPECT_TRUE(DestroyWindow(made));
}

// A change of a shown window failing at any of its allocations leaves the window as it was.
TEST(UiEntriesOutOfMemory, AChangeFailingAtAnyAllocationLeavesTheWindowAsItWas) {
  HWND dialog = create_dialog();
  ASSERT_NE(dialog, nullptr) << "error " << GetLastError();
  ASSERT_TRUE(SetDlgItemTextA(dialog, kEdit, "Cardosa"));
  struct Change {
    const char* name;
    std::function<bool()> made;  // true when the change was made
    std::function<void()> undo;  // with memory
  };
  const Change changes[] = {
      {"SetWindowTextA", [&] { return SetWindowTextA(dialog, kLongText) != FALSE; },
       [&] { SetWindowTextA(dialog, "Small"); }},
      {"SetDlgItemTextA", [&] { return SetDlgItemTextA(dialog, kEdit, kLongText) != FALSE; },
       [&] { SetDlgItemTextA(dialog, kEdit, "Cardosa"); }},
      {"ShowWindow", [&] { return !ShowWindow(dialog, SW_SHOW) && GetLastError() == ERROR_SUCCESS; },
       [&] { ShowWindow(dialog, SW_HIDE); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    bool made = false;
    size_t granted = 0;
    for (; granted < kMostAllocations; ++granted) {
      SetLastError(ERROR_SUCCESS);
      {
        RefusedAllocations refused(granted);
        made = change.made();
      }
      if (made) break;
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY)) << granted;
      ASSERT_EQ(text_of(dialog), "Small") << granted;
      ASSERT_EQ(text_of(GetDlgItem(dialog, kEdit)), "Cardosa") << granted;
      ASSERT_FALSE(ShowWindow(dialog, SW_HIDE)) << "still hidden after " << granted;
    }
    ASSERT_TRUE(made);
    EXPECT_GT(granted, 0u) << "telling the desktop needs memory";
    change.undo();
  }
  DestroyWindow(dialog);
}

// A thread that ends while memory runs out ends all the same, its shown dialog with it as far as
// it can go; the process goes on.
TEST(UiEntriesOutOfMemory, AThreadEndingWithoutMemoryEnds) {
  HWND made = nullptr;
  std::thread([&] {
    made = create_dialog();
    if (made != nullptr) ShowWindow(made, SW_SHOW);
    // Never undone, so that the refusal lasts through the thread's own ending.
    alignas(RefusedAllocations) static thread_local unsigned char storage[sizeof(RefusedAllocations)];
    new (storage) RefusedAllocations;
  }).join();
  ASSERT_NE(made, nullptr);
  HWND later = create_dialog();
  EXPECT_NE(later, nullptr) << "error " << GetLastError();
  DestroyWindow(later);
}

struct FirstUse {
  const char* name;
  std::function<bool()> failed;  // calls the entry; true when it reported a failure
};

// Each call is a thread's first use of its queue, which needs memory to make the queue.
const FirstUse kFirstUses[] = {
    {"PostMessageA", [] { return !PostMessageA(nullptr, WM_APP, 0, 0); }},
    {"PostThreadMessageA", [] { return !PostThreadMessageA(GetCurrentThreadId(), WM_APP, 0, 0); }},
    {"PeekMessageA",
     [] {
       MSG message;
       return !PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
     }},
    {"GetMessageA",
     [] {
       MSG message;
       return GetMessageA(&message, nullptr, 0, 0) == -1;
     }},
    {"TranslateMessage",
     [] {
       MSG key{nullptr, WM_KEYDOWN, 'A', 0, 0, POINT{0, 0}};
       return !TranslateMessage(&key);
     }},
    {"MsgWaitForMultipleObjects",
     [] { return MsgWaitForMultipleObjects(0, nullptr, FALSE, kPatience, QS_ALLINPUT) == WAIT_FAILED; }},
    {"PostQuitMessage",
     [] {
       PostQuitMessage(3);  // returns nothing: only the last error tells
       return true;
     }},
};

TEST(UiEntriesOutOfMemory, TheMessageQueueFailsToBeMadeAndIsMadeOnTheNextCall) {
  for (const FirstUse& first_use : kFirstUses) {
    SCOPED_TRACE(first_use.name);
    bool failed = false;
    DWORD error = 0;
    MSG later{};
    BOOL posted = FALSE, got = FALSE;
    std::thread([&] {
      SetLastError(ERROR_SUCCESS);
      {
        RefusedAllocations refused;
        failed = first_use.failed();
      }
      error = GetLastError();
      posted = PostMessageA(nullptr, WM_APP, 5, 0);
      got = PeekMessageA(&later, nullptr, 0, 0, PM_REMOVE);
    }).join();
    EXPECT_TRUE(failed);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_OUTOFMEMORY));
    EXPECT_TRUE(posted);
    ASSERT_TRUE(got);
    EXPECT_EQ(later.message, static_cast<UINT>(WM_APP)) << "the failed call left nothing in the queue";
    EXPECT_EQ(later.wParam, 5u);
  }
}

// Each allocation of making a thread's queue fails in turn; each leaves the thread without one,
// and the next call makes it.
TEST(UiEntriesOutOfMemory, AQueueFailingAtAnyAllocationIsMadeByTheNextCall) {
  bool posted = false;
  size_t granted = 0;
  for (; !posted && granted < 1000; ++granted) {
    SCOPED_TRACE(granted);
    DWORD error = 0;
    BOOL posted_later = FALSE, got = FALSE;
    MSG first{};
    std::thread([&] {
      SetLastError(ERROR_SUCCESS);
      {
        RefusedAllocations refused(granted);
        posted = PostMessageA(nullptr, WM_APP, 1, 0) != FALSE;
      }
      error = GetLastError();
      posted_later = PostMessageA(nullptr, WM_APP, 5, 0);
      got = PeekMessageA(&first, nullptr, 0, 0, PM_REMOVE);
    }).join();
    EXPECT_EQ(error, static_cast<DWORD>(posted ? ERROR_SUCCESS : ERROR_OUTOFMEMORY));
    EXPECT_TRUE(posted_later);
    ASSERT_TRUE(got);
    EXPECT_EQ(first.wParam, posted ? 1u : 5u) << "the first message that was posted comes first";
  }
  EXPECT_TRUE(posted);
  EXPECT_GT(granted, 1u) << "making a queue needs memory";
}

}  // namespace
