/*
 * Keeps a signalled flag and a list of waiters under one mutex, and offers them through the Win32
 * calls CreateEventA, SetEvent and ResetEvent. SetEvent and ResetEvent turn the handle into a
 * shared_ptr first, so the event outlives a handle closed meanwhile. take() and mirror() lock
 * nothing themselves: their callers must hold the mutex.
 */
#include "event.h"

#include <innkeep/entry_guard.h>
#include <innkeep/win32_error.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "waiter.h"

namespace innkeep::kernel {

Event::~Event() {
  if (fd_ >= 0) ::close(fd_);
}

void Event::set() {
  std::lock_guard lock(mutex_);
  // A second set() stops here, since writing again would raise the eventfd counter from 1 to 2.
  if (signalled_) return;
  signalled_ = true;
  mirror();
  for (Waiter* waiter : waiters_) waiter->wake();
}

void Event::reset() {
  std::lock_guard lock(mutex_);
  if (!signalled_) return;
  signalled_ = false;
  mirror();
}

bool Event::try_acquire() {
  std::lock_guard lock(mutex_);
  if (!signalled_) return false;
  take();
  return true;
}

// Expects the flag to be set; a manual-reset event keeps its signal for the next waiter.
void Event::take() {
  if (manual_reset_) return;
  signalled_ = false;
  mirror();
}

int Event::fd() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) {
    // Starting the counter from the flag makes a descriptor created after set() readable at once.
    fd_ = ::eventfd(signalled_ ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  return fd_;
}

void Event::add(Waiter& waiter) {
  std::lock_guard lock(mutex_);
  waiters_.push_back(&waiter);
}

void Event::remove(Waiter& waiter) {
  std::lock_guard lock(mutex_);
  // Drops one registration per call by moving the last entry into the gap: removing A from A, B, C
  // leaves C, B.
  auto found = std::find(waiters_.begin(), waiters_.end(), &waiter);
  if (found == waiters_.end()) return;
  *found = waiters_.back();
  waiters_.pop_back();
}

// The counter is 1 exactly while the event is signalled: only a change of the flag calls this,
// so writing 1 cannot block or overflow and reading drains it.
void Event::mirror() {
  if (fd_ < 0) return;
  uint64_t count = 1;
  if (signalled_) {
    while (::write(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
  } else {
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace innkeep::kernel

using innkeep::kernel::Event;
using innkeep::kernel::find_object;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  return innkeep::guarded_value<HANDLE>(nullptr, ERROR_INTERNAL_ERROR, [&]() -> HANDLE {
    if (name != nullptr) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    return innkeep::kernel::add_handle(std::make_shared<Event>(manual_reset != FALSE, initial_state != FALSE));
  });
}

BOOL SetEvent(HANDLE handle) {
  return innkeep::guarded_value<BOOL>(FALSE, ERROR_INTERNAL_ERROR, [&] {
    auto event = find_object<Event>(handle);
    if (event == nullptr) return FALSE;
    event->set();
    return TRUE;
  });
}

BOOL ResetEvent(HANDLE handle) {
  return innkeep::guarded_value<BOOL>(FALSE, ERROR_INTERNAL_ERROR, [&] {
    auto event = find_object<Event>(handle);
    if (event == nullptr) return FALSE;
    event->reset();
    return TRUE;
  });
}
