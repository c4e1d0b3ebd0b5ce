#pragma once
// The event class through which bookings are published. It carries only its identity and type
// library: the event service answers its creation once it is installed, so the class itself
// answers nothing but IUnknown.
#include <frame/interface_map.h>
#include <frame/object.h>

class CReservationSystemEventClass : public frame::ObjectRoot<frame::MultiThreaded>, public IUnknown {
 public:
  static const char* class_name() { return "CReservationSystemEventClass"; }
  static const frame::InterfaceEntry* interfaces();
};
