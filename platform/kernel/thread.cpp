#include <innkeep/entry_guard.h>
#include <innkeep/hresult.h>
#include <innkeep/thread.h>
#include <innkeep/win32_error.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <thread>

#include "event.h"

namespace innkeep::kernel {
namespace {

// A thread as a kernel object: its handle is signalled (manual reset) once the start routine
// has returned and the exit code is stored.
class Thread final : public KernelObject {
 public:
  Thread(LPTHREAD_START_ROUTINE start, LPVOID parameter) : start_(start), parameter_(parameter) {}

  Event& signal() override { return finished_; }
  DWORD exit_code() const { return exit_code_.load(); }

  // The new thread's body; `started` receives its id before the start routine runs.
  void run(std::promise<DWORD>& started) {
    started.set_value(GetCurrentThreadId());
    DWORD code;
    try {
      code = start_(parameter_);
    } catch (...) {
      // An exception must not cross the start routine; report it instead of ending the process.
      std::fprintf(stderr, "innkeep: thread %u ended by an exception\n", GetCurrentThreadId());
      code = static_cast<DWORD>(E_UNEXPECTED);
    }
    exit_code_.store(code);
    finished_.set();
  }

 private:
  LPTHREAD_START_ROUTINE start_;
  LPVOID parameter_;
  std::atomic<DWORD> exit_code_{STILL_ACTIVE};
  Event finished_{true, false};
};

struct StartArguments {
  std::shared_ptr<Thread> thread;
  std::promise<DWORD> started;
};

void* thread_main(void* argument) {
  // The thread owns its arguments (the promise included, so its shared state outlives the
  // notification) and keeps its object alive until it ends, whether or not the handle is open.
  std::unique_ptr<StartArguments> arguments(static_cast<StartArguments*>(argument));
  arguments->thread->run(arguments->started);
  return nullptr;
}

// Hands `arguments` to the new thread; on failure they come back and the Win32 error is returned.
DWORD start_thread(std::unique_ptr<StartArguments>& arguments, SIZE_T stack_size) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stack_size != 0)
    ::pthread_attr_setstacksize(&attributes, std::max<SIZE_T>(stack_size, static_cast<SIZE_T>(PTHREAD_STACK_MIN)));
  pthread_t id;
  int error = ::pthread_create(&id, &attributes, thread_main, arguments.get());
  ::pthread_attr_destroy(&attributes);
  if (error != 0) return ERROR_NOT_ENOUGH_MEMORY;
  arguments.release();
  return 0;
}

}  // namespace
}  // namespace innkeep::kernel

using innkeep::kernel::Thread;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD thread_id) {
  return innkeep::guarded_value<HANDLE>(nullptr, ERROR_INTERNAL_ERROR, [&]() -> HANDLE {
    if (start == nullptr || (flags & ~(CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION)) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if ((flags & CREATE_SUSPENDED) != 0) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    try {
      auto arguments = std::make_unique<innkeep::kernel::StartArguments>();
      arguments->thread = std::make_shared<Thread>(start, parameter);
      std::future<DWORD> started = arguments->started.get_future();
      // The handle exists before the thread runs, so the thread may be waited on at once.
      HANDLE handle = innkeep::kernel::add_handle(arguments->thread);
      if (DWORD error = innkeep::kernel::start_thread(arguments, stack_size); error != 0) {
        innkeep::kernel::remove_handle(handle);
        SetLastError(error);
        return nullptr;
      }
      DWORD id = started.get();
      if (thread_id != nullptr) *thread_id = id;
      return handle;
    } catch (const std::exception&) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  });
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exit_code) {
  auto thread = innkeep::kernel::find_object<Thread>(handle);
  if (thread == nullptr) return FALSE;
  if (exit_code == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exit_code = thread->exit_code();
  return TRUE;
}

DWORD GetCurrentThreadId() {
  thread_local const DWORD id = static_cast<DWORD>(::gettid());
  return id;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
