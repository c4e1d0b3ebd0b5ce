// Waits on kernel objects: the waiter registers with every event it names and sleeps on its
// own futex word until a set() bumps it, then takes the signal under the event's lock; a waiter
// that loses an auto-reset event to another sleeps again.
#include <innkeep/entry_guard.h>
#include <innkeep/sync.h>
#include <innkeep/win32_error.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <system_error>

#include "event.h"
#include "waiter.h"

namespace {

using innkeep::kernel::Deadline;
using innkeep::kernel::Event;
using innkeep::kernel::KernelObject;
using innkeep::kernel::Waiter;

// The objects of one wait, held so that a handle closed during the wait cannot free them. Only
// as many slots as handles are made and destroyed: a wait on one event pays for one.
class WaitList {
 public:
  WaitList() {}
  ~WaitList() {
    for (size_t i = 0; i < count_; ++i) std::destroy_at(&objects_[i]);
  }
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  // False (last error ERROR_INVALID_HANDLE) when a handle is not open.
  bool resolve(std::span<const HANDLE> handles) {
    for (HANDLE handle : handles) {
      auto object = innkeep::kernel::find_handle(handle);
      if (object == nullptr) return false;
      events_[count_] = &object->signal();
      std::construct_at(&objects_[count_], std::move(object));
      ++count_;
    }
    return true;
  }
  std::span<Event* const> events() const { return {events_.data(), count_}; }

 private:
  union {
    std::shared_ptr<KernelObject> objects_[MAXIMUM_WAIT_OBJECTS];  // the first count_ are alive
  };
  std::array<Event*, MAXIMUM_WAIT_OBJECTS> events_;
  size_t count_ = 0;
};

// A waiter registered with each of the events for as long as it lives.
class Registration {
 public:
  Registration(Waiter& waiter, std::span<Event* const> events) : waiter_(waiter), events_(events) {
    try {
      for (; added_ < events.size(); ++added_) events[added_]->add(waiter);
    } catch (...) {
      remove_added();
      throw;
    }
  }
  ~Registration() { remove_added(); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  Waiter& waiter_;
  std::span<Event* const> events_;
  size_t added_ = 0;

  void remove_added() {
    for (size_t i = 0; i < added_; ++i) events_[i]->remove(waiter_);
  }
};

// The index of the first event whose signal it took, or -1.
int take_any(std::span<Event* const> events) {
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i]->try_acquire()) return static_cast<int>(i);
  return -1;
}

// All signals are taken together or not at all: every event's lock is held (in address order,
// so two such waits cannot deadlock) while they are checked and taken. `sorted` is sorted.
bool take_all(std::span<Event* const> sorted) {
  for (Event* event : sorted) event->mutex().lock();
  bool all = std::all_of(sorted.begin(), sorted.end(), [](Event* event) { return event->is_set(); });
  if (all)
    for (Event* event : sorted) event->take();
  for (Event* event : sorted) event->mutex().unlock();
  return all;
}

// Tries once without registering (the common case of a signal already there, and every wait
// of 0 ms), then registers and sleeps between tries until `take` succeeds or time runs out.
template <class Take>
DWORD wait_until(std::span<Event* const> events, DWORD milliseconds, Take take) {
  if (DWORD got = take(); got != WAIT_TIMEOUT) return got;
  if (milliseconds == 0) return WAIT_TIMEOUT;
  Deadline deadline(milliseconds);
  Waiter waiter;
  Registration registration(waiter, events);
  for (;;) {
    uint32_t seen = waiter.generation();
    if (DWORD got = take(); got != WAIT_TIMEOUT) return got;
    if (deadline.passed()) return WAIT_TIMEOUT;
    waiter.sleep(seen, deadline);
  }
}

DWORD wait_any(std::span<Event* const> events, DWORD milliseconds) {
  return wait_until(events, milliseconds, [events] {
    int index = take_any(events);
    return index < 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<DWORD>(index);
  });
}

DWORD wait_all(std::span<Event* const> events, DWORD milliseconds) {
  std::array<Event*, MAXIMUM_WAIT_OBJECTS> storage;
  std::span<Event*> sorted(storage.data(), events.size());
  std::copy(events.begin(), events.end(), sorted.begin());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  return wait_until(sorted, milliseconds, [sorted] { return take_all(sorted) ? WAIT_OBJECT_0 : WAIT_TIMEOUT; });
}

}  // namespace

// Forwards to WaitForMultipleObjects, itself guarded.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all_objects, DWORD milliseconds) {
  // A wait that must sleep registers its waiter with each event, which may need memory.
  return innkeep::guarded_value<DWORD>(WAIT_FAILED, ERROR_INTERNAL_ERROR, [&]() -> DWORD {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    WaitList list;
    if (!list.resolve({handles, count})) return WAIT_FAILED;
    return wait_all_objects ? wait_all(list.events(), milliseconds) : wait_any(list.events(), milliseconds);
  });
}

BOOL CloseHandle(HANDLE handle) {
  return innkeep::guarded_value<BOOL>(FALSE, ERROR_INTERNAL_ERROR,
                                      [&] { return innkeep::kernel::remove_handle(handle) ? TRUE : FALSE; });
}

namespace innkeep {

int wait_fd(HANDLE handle) {
  auto object = kernel::find_handle(handle);
  if (object == nullptr) return -1;
  try {
    return object->signal().fd();
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // no descriptor left
  }
  return -1;
}

bool try_acquire(HANDLE handle) {
  auto object = kernel::find_handle(handle);
  return object != nullptr && object->signal().try_acquire();
}

}  // namespace innkeep
