#pragma once
// The message loop of a local-server program's main thread: calls into the served objects and
// the shutdown monitor's quit message arrive through it.
namespace frame {

enum class MessageLoop {
  translate_keys,  // a program with windows people type into: key messages become characters
  plain,           // a program that only serves objects
};

// Gets and dispatches the calling thread's messages until WM_QUIT.
void run_message_loop(MessageLoop loop);

}  // namespace frame
