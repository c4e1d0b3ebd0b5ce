#include <frame/server_module.h>

#include <innkeep/message_queue.h>
#include <innkeep/thread.h>

namespace frame {

ServerModule::~ServerModule() {
  if (monitor_thread_ == nullptr) return;
  ending_ = true;
  // The monitor may have closed the event already on its way out; the call then fails harmlessly.
  SetEvent(shutdown_.load());
  WaitForSingleObject(monitor_thread_, INFINITE);
  CloseHandle(monitor_thread_);
}

void ServerModule::start(HINSTANCE instance, ClassEntry* classes, const GUID& libid) {
  Module::start(instance, classes, libid, ModuleTraits{.factory_locks_module = false});
  main_thread_ = GetCurrentThreadId();
  // The monitor posts its quit message here; a queue made only at the loop's first wait would
  // lose a quit posted before it.
  innkeep::ensure_thread_queue();
}

bool ServerModule::start_monitor() {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return false;
  shutdown_ = event;
  monitor_thread_ = CreateThread(nullptr, 0, &ServerModule::monitor_entry, this, 0, nullptr);
  if (monitor_thread_ != nullptr) return true;
  shutdown_ = nullptr;
  CloseHandle(event);
  return false;
}

LONG ServerModule::unlock() {
  LONG count = Module::unlock();
  if (count == 0) {
    activity_ = true;
    SetEvent(shutdown_.load());
  }
  return count;
}

DWORD WINAPI ServerModule::monitor_entry(LPVOID module) {
  static_cast<ServerModule*>(module)->monitor();
  return 0;
}

void ServerModule::monitor() {
  HANDLE event = shutdown_.load();
  bool idle = false;
  while (!idle && !ending_) {
    if (WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0) break;
    idle = idle_for_the_whole_time();
  }
  CloseHandle(event);
  if (!idle || ending_) return;
  quit_posted_ = true;
  PostThreadMessageA(main_thread_, WM_QUIT, 0, 0);
}

bool ServerModule::keep_serving() {
  if (!quit_posted_.exchange(false) || lock_count() == 0) return false;
  // The monitor that posted the quit has left.
  WaitForSingleObject(monitor_thread_, INFINITE);
  CloseHandle(monitor_thread_);
  monitor_thread_ = nullptr;
  if (!start_monitor()) return false;
  // A count that fell to 0 before the new event was made woke nobody.
  if (lock_count() == 0) {
    activity_ = true;
    SetEvent(shutdown_.load());
  }
  return true;
}

bool ServerModule::idle_for_the_whole_time() {
  DWORD waited = WAIT_OBJECT_0;
  // Each new fall to 0 within the idle time starts it again.
  while (waited == WAIT_OBJECT_0 && !ending_) {
    activity_ = false;
    waited = WaitForSingleObject(shutdown_.load(), kIdleTime);
  }
  return waited == WAIT_TIMEOUT && !activity_ && lock_count() == 0;
}

}  // namespace frame
