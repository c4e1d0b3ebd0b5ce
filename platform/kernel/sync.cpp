// Waits on kernel objects: poll() on the objects' descriptors, then take the signal under the
// object's lock; a waiter that loses an auto-reset event to another polls again.
#include <innkeep/sync.h>
#include <innkeep/win32_error.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "event.h"

namespace {

using innkeep::kernel::Event;
using innkeep::kernel::KernelObject;
using Clock = std::chrono::steady_clock;

// The remaining time of a wait in poll()'s terms: -1 without limit, else milliseconds rounded up.
class Deadline {
 public:
  explicit Deadline(DWORD milliseconds)
      : infinite_(milliseconds == INFINITE), end_(Clock::now() + std::chrono::milliseconds(milliseconds)) {}

  bool passed() const { return !infinite_ && Clock::now() >= end_; }

  int poll_timeout() const {
    if (infinite_) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
  }

 private:
  bool infinite_;
  Clock::time_point end_;
};

void wait_readable(std::vector<pollfd>& fds, const Deadline& deadline) {
  for (auto& fd : fds) fd.revents = 0;
  ::poll(fds.data(), fds.size(), deadline.poll_timeout());  // EINTR: the caller re-checks
}

// Holds the objects so that a handle closed during the wait cannot free them.
bool resolve(DWORD count, const HANDLE* handles, std::vector<std::shared_ptr<KernelObject>>& objects) {
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = innkeep::kernel::find_handle(handles[i]);
    if (object == nullptr) return false;
    objects.push_back(std::move(object));
  }
  return true;
}

DWORD wait_any(const std::vector<std::shared_ptr<KernelObject>>& objects, DWORD milliseconds) {
  Deadline deadline(milliseconds);
  std::vector<pollfd> fds;
  for (auto& object : objects) fds.push_back({object->signal().fd(), POLLIN, 0});
  for (;;) {
    for (size_t i = 0; i < objects.size(); ++i)
      if (objects[i]->signal().try_acquire()) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
    if (deadline.passed()) return WAIT_TIMEOUT;
    wait_readable(fds, deadline);
  }
}

// All signals are taken together or not at all: every event's lock is held (in address order,
// so two such waits cannot deadlock) while they are checked and taken.
DWORD wait_all(const std::vector<std::shared_ptr<KernelObject>>& objects, DWORD milliseconds) {
  std::vector<Event*> events;
  for (auto& object : objects) events.push_back(&object->signal());
  std::sort(events.begin(), events.end());
  if (std::adjacent_find(events.begin(), events.end()) != events.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  Deadline deadline(milliseconds);
  std::vector<pollfd> unset;
  for (;;) {
    unset.clear();
    for (Event* event : events) event->mutex().lock();
    for (Event* event : events)
      if (!event->is_set()) unset.push_back({event->fd(), POLLIN, 0});
    if (unset.empty())
      for (Event* event : events) event->take();
    for (Event* event : events) event->mutex().unlock();
    if (unset.empty()) return WAIT_OBJECT_0;
    if (deadline.passed()) return WAIT_TIMEOUT;
    wait_readable(unset, deadline);
  }
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all_objects, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<KernelObject>> objects;
  if (!resolve(count, handles, objects)) return WAIT_FAILED;
  return wait_all_objects ? wait_all(objects, milliseconds) : wait_any(objects, milliseconds);
}

BOOL CloseHandle(HANDLE handle) { return innkeep::kernel::remove_handle(handle) ? TRUE : FALSE; }

namespace innkeep {

int wait_fd(HANDLE handle) {
  auto object = kernel::find_handle(handle);
  return object != nullptr ? object->signal().fd() : -1;
}

bool try_acquire(HANDLE handle) {
  auto object = kernel::find_handle(handle);
  return object != nullptr && object->signal().try_acquire();
}

}  // namespace innkeep
