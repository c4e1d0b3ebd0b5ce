#include "event.h"

#include <innkeep/entry_guard.h>
#include <innkeep/win32_error.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace innkeep::kernel {
namespace {

int make_eventfd() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

}  // namespace

Event::Event(bool manual_reset, bool signalled) : manual_reset_(manual_reset), fd_(make_eventfd()) {
  if (signalled) raise();
}

Event::~Event() { ::close(fd_); }

void Event::set() {
  std::lock_guard lock(mutex_);
  raise();
}

void Event::reset() {
  std::lock_guard lock(mutex_);
  drain();
}

bool Event::try_acquire() {
  std::lock_guard lock(mutex_);
  if (!signalled_) return false;
  take();
  return true;
}

void Event::take() {
  if (!manual_reset_) drain();
}

// The counter goes 0 -> 1 on the first set and back to 0 on the reset, never further, so
// writing 1 cannot block or overflow.
void Event::raise() {
  if (signalled_) return;
  uint64_t one = 1;
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  signalled_ = true;
}

void Event::drain() {
  if (!signalled_) return;
  uint64_t count;
  while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  signalled_ = false;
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
    try {
      return innkeep::kernel::add_handle(std::make_shared<Event>(manual_reset != FALSE, initial_state != FALSE));
    } catch (const std::exception&) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // no memory or no descriptor left
    }
    return nullptr;
  });
}

BOOL SetEvent(HANDLE handle) {
  auto event = find_object<Event>(handle);
  if (event == nullptr) return FALSE;
  event->set();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto event = find_object<Event>(handle);
  if (event == nullptr) return FALSE;
  event->reset();
  return TRUE;
}
