// Bravinstel: the in-process server of ReservationSystemEventClass.
#include <frame/class_factory.h>
#include <frame/inproc_server.h>
#include <frame/registration.h>

#include <innkeep/module.h>

#include <Bravinstel.h>
#include "reservationsystemeventclass.h"

// A stand-alone object answers a query for any other interface, the event's own included, with
// E_NOINTERFACE.
const frame::InterfaceEntry* CReservationSystemEventClass::interfaces() {
  static const frame::InterfaceEntry map[] = {
      frame::entry<CReservationSystemEventClass, IUnknown>(IID_IUnknown),
      frame::end_of_interfaces(),
  };
  return map;
}

namespace {

// The closing entry's null class identifier marks where the table ends.
frame::ClassEntry classes[] = {
    {&CLSID_ReservationSystemEventClass, &frame::registry_script<101>, &frame::ClassFactory::create,
     &frame::create_instance<CReservationSystemEventClass>, nullptr, 0, nullptr, nullptr, &frame::no_object_main},
    frame::end_of_classes(),
};

}  // namespace

// `debug_build` makes ClassFactory::CreateInstance report a refused aggregation to the debugger
// output; `factory_locks_module` keeps its default of true.
FRAME_INPROC_SERVER(classes, LIBID_BRAVINSTELLib, (frame::ModuleTraits{.debug_build = true}))
