#pragma once
// The module state of a local-server program: the file's module state, the main thread whose
// message loop serves the program's objects, and the shutdown monitor that ends the program once
// it has been idle for kIdleTime.
#include <innkeep/sync.h>

#include <atomic>

#include "module.h"

namespace frame {

class ServerModule final : public Module {
 public:
  // How long the lock count must stay 0 before the program ends.
  static constexpr DWORD kIdleTime = 5000;

  ServerModule() = default;
  // Ends a monitor still waiting, without the quit message.
  ~ServerModule() override;
  ServerModule(const ServerModule&) = delete;
  ServerModule& operator=(const ServerModule&) = delete;

  // Starts the module as a program's (its class factories never lock it) and makes the calling
  // thread, and its message queue, the main thread the monitor ends.
  void start(HINSTANCE instance, ClassEntry* classes, const GUID& libid);
  DWORD main_thread() const { return main_thread_; }

  // Creates the shutdown event, then the monitor thread; false when either cannot be made, and
  // then no monitor runs.
  bool start_monitor();

  // When the count falls to 0, marks activity and wakes the monitor.
  LONG unlock() override;

  // Once the loop has ended: true when the monitor's quit ended it but requests that came after
  // its decision left objects or locks, and a new monitor now waits for the program to be idle
  // again; false when the program may end (the quit came from elsewhere, nothing is held, or no
  // monitor can run).
  bool keep_serving();

 private:
  static DWORD WINAPI monitor_entry(LPVOID module);
  // Waits for the count to fall to 0 and stay there for kIdleTime, then posts WM_QUIT to the
  // main thread.
  void monitor();
  // True once the program has been idle for kIdleTime; false when the count rose again. Leaves
  // `ending_` to say whether the module is going away instead.
  bool idle_for_the_whole_time();

  DWORD main_thread_ = 0;
  std::atomic<HANDLE> shutdown_{nullptr};  // auto-reset; closed by the monitor when it leaves
  HANDLE monitor_thread_ = nullptr;
  std::atomic<bool> activity_{false};
  std::atomic<bool> ending_{false};
  std::atomic<bool> quit_posted_{false};  // by the monitor, before it left
};

}  // namespace frame
