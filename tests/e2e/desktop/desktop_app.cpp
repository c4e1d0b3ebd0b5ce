// A program that shows windows for the desktop's end-to-end tests and prints what came back,
// one line per event, flushed at once so the test can read it while the window is open.
//   desktop_app boxes           reads "TYPE CAPTION|TEXT" lines (CAPTION "-": none, "\n" in TEXT
//                               a line feed), shows each box, prints "result N"
//   desktop_app nested          an outer box whose modal loop opens an inner box
//   desktop_app work            a box while another thread posts it a work item
#include <innkeep/message_box.h>
#include <innkeep/message_queue.h>
#include <innkeep/thread.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

void say(const std::string& line) {
  std::cout << line << std::endl;
}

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
    UINT type = static_cast<UINT>(std::stoul(line.substr(0, space), nullptr, 0));
    std::string caption = line.substr(space + 1, bar - space - 1);
    std::string text = unescape(line.substr(bar + 1));
    int result = MessageBoxA(nullptr, text.c_str(), caption == "-" ? nullptr : caption.c_str(), type);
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

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "boxes") return boxes();
  if (mode == "nested") return nested();
  if (mode == "work") return work();
  std::fprintf(stderr, "usage: desktop_app boxes|nested|work\n");
  return 2;
}
