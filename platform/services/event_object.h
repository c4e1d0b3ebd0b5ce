#pragma once
// The event objects of one event class. Their interface's vtable is made at run time: a libffi
// closure per method of the interface, each delivering its call to the subscriptions, beside
// IUnknown and the IDispatch half, which dispatches through those closures. One vtable serves
// every event object of the class; each object is only its reference count.
#include <ffi.h>

#include <memory>
#include <vector>

#include "event_interface.h"

namespace innkeep::services {

class EventObjects : public std::enable_shared_from_this<EventObjects> {
 public:
  // Throws a Failure when a closure cannot be made.
  static std::shared_ptr<EventObjects> make(EventInterface event_interface);
  EventObjects(const EventObjects&) = delete;
  EventObjects& operator=(const EventObjects&) = delete;
  ~EventObjects();

  // A new event object asked for `iid`: IUnknown, IDispatch or the event interface.
  HRESULT create(REFIID iid, void** object) const;

  const EventInterface& event_interface() const { return interface_; }
  const void* const* vtable() const { return vtable_.data(); }

 private:
  explicit EventObjects(EventInterface event_interface) : interface_(std::move(event_interface)) {}
  void build();

  EventInterface interface_;
  std::vector<void*> vtable_;
  std::vector<ffi_closure*> closures_;
};

}  // namespace innkeep::services
