// A program that shows windows for the desktop's end-to-end tests and prints what came back,
// one line per event, flushed at once so the test can read it while the window is open.
//   desktop_app boxes           reads "TYPE CAPTION|TEXT" lines (CAPTION "-": none, "\n" in TEXT
//                               a line feed, TYPE ending in "w": MessageBoxW), shows each box,
//                               prints "result N"
//   desktop_app nested          an outer box whose modal loop opens an inner box
//   desktop_app work            a box while another thread posts it a work item
//   desktop_app dialog          the desk's dialog (template 101) and its message loop
//   desktop_app missing         CreateDialog of a template the program does not have
#include <innkeep/codepage.h>
#include <innkeep/dialog.h>
#include <innkeep/message_box.h>
#include <innkeep/message_queue.h>
#include <innkeep/module.h>
#include <innkeep/thread.h>
#include <innkeep/win32_error.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

void say(const std::string& line) { std::cout << line << std::endl; }

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

int boxes() {
  std::string line;
  while (std::getline(std::cin, line)) {
    size_t space = line.find(' ');
    size_t bar = line.find('|');
    if (space == std::string::npos || bar == std::string::npos || bar < space) {
      say("bad line");
      continue;
    }
    std::string type_text = line.substr(0, space);
    // A type ending in "w" shows the box with MessageBoxW.
    bool wide = !type_text.empty() && type_text.back() == 'w';
    if (wide) type_text.pop_back();
    UINT type = static_cast<UINT>(std::stoul(type_text, nullptr, 0));
    std::string caption = line.substr(space + 1, bar - space - 1);
    std::string text = unescape(line.substr(bar + 1));
    int result = 0;
    if (wide) {
      std::u16string wide_caption = innkeep::to_utf16(caption);
      result =
          MessageBoxW(nullptr, innkeep::to_utf16(text).c_str(), caption == "-" ? nullptr : wide_caption.c_str(), type);
    } else {
      result = MessageBoxA(nullptr, text.c_str(), caption == "-" ? nullptr : caption.c_str(), type);
    }
    say("result " + std::to_string(result));
  }
  return 0;
}

int nested() {
  DWORD self = GetCurrentThreadId();
  innkeep::ensure_thread_queue();
  // Runs inside the outer box's modal loop, on this thread.
  innkeep::post_work(self, [self] {
    say(std::string("inner opens on ") + (GetCurrentThreadId() == self ? "the box's thread" : "another thread"));
    say("inner " + std::to_string(MessageBoxA(nullptr, "The inner box", "Inner", MB_OKCANCEL)));
  });
  say("outer " + std::to_string(MessageBoxA(nullptr, "The outer box", "Outer", MB_YESNO)));
  return 0;
}

int work() {
  DWORD self = GetCurrentThreadId();
  innkeep::ensure_thread_queue();
  std::thread poster([self] {
    innkeep::post_work(self, [self] {
      say(std::string("work ran on ") + (GetCurrentThreadId() == self ? "the box's thread" : "another thread"));
    });
  });
  say("box " + std::to_string(MessageBoxA(nullptr, "Waiting for work", "Work", MB_OK)));
  poster.join();
  return 0;
}

std::string control_text(HWND dialog, int id) {
  // Length first, then the text, as the desk reads its fields.
  HWND edit = GetDlgItem(dialog, id);
  int length = GetWindowTextLengthA(edit);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(edit, text.data(), length + 1)));
  char checked[256];
  GetDlgItemTextA(dialog, id, checked, sizeof checked);
  return text == checked ? text : "GetDlgItemTextA disagrees: " + std::string(checked);
}

INT_PTR dialog_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      const std::pair<int, const char*> start[] = {{201, "Cardosa"},    {202, "Maputo"},   {203, "Maputo"},
                                                   {206, "Mozambique"}, {208, "9/1/2000"}, {207, "9/23/2000"}};
      for (auto [id, text] : start) SetDlgItemTextA(dialog, id, text);
      SetDlgItemTextA(dialog, 205, "Initialised");
      char first[64];
      GetWindowTextA(reinterpret_cast<HWND>(wparam), first, sizeof first);
      say(std::string("init, first tab stop ") + first);
      return TRUE;
    }
    case WM_APP: say("WM_APP " + std::to_string(wparam) + " dispatched"); return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case 1: {
          std::string fields;
          for (int id : {201, 202, 203, 206, 208, 207})
            fields += (fields.empty() ? "" : "|") + control_text(dialog, id);
          say("reserve " + fields + " code " + std::to_string(HIWORD(wparam)));
          SetDlgItemTextA(dialog, 205, ("Reserved " + control_text(dialog, 201)).c_str());
          // A message posted to the dialog while the box is open is dispatched by the box's loop.
          std::thread([dialog] { PostMessageA(dialog, WM_APP, 7, 0); }).join();
          say("box " + std::to_string(MessageBoxA(dialog, "Reserved", "Desk", MB_OK)));
          return TRUE;
        }
        case 8:
          say("close");
          DestroyWindow(dialog);
          PostQuitMessage(0);
          return TRUE;
        case IDCANCEL: say("cancel"); return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

int dialog() {
  HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(101), nullptr, dialog_procedure, 0);
  if (dialog == nullptr) {
    say("no dialog: error " + std::to_string(GetLastError()));
    return 1;
  }
  ShowWindow(dialog, SW_SHOWNORMAL);
  say("shown");
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageA(dialog, &message)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  say(std::string("quit, dialog ") + (IsWindow(dialog) ? "still there" : "destroyed"));
  return static_cast<int>(message.wParam);
}

int missing() {
  HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(999), nullptr, dialog_procedure, 0);
  say(std::string(dialog ? "a dialog" : "no dialog") + ": error " + std::to_string(GetLastError()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "boxes") return boxes();
  if (mode == "nested") return nested();
  if (mode == "work") return work();
  if (mode == "dialog") return dialog();
  if (mode == "missing") return missing();
  std::fprintf(stderr, "usage: desktop_app boxes|nested|work|dialog|missing\n");
  return 2;
}
