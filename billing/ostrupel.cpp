// Ostrupel: the in-process server of ReservationBilling.
#include <frame/class_factory.h>
#include <frame/inproc_server.h>
#include <frame/registration.h>

#include <innkeep/module.h>

#include "reservationbilling.h"

namespace {

// Not const, because the entry's `factory` field, null at first, later holds the cached factory.
frame::ClassEntry classes[] = {
    {&CLSID_ReservationBilling, &frame::registry_script<101>, &frame::ClassFactory::create,
     &frame::create_instance<CReservationBilling>, nullptr, 0, nullptr, nullptr, &frame::no_object_main},
    frame::end_of_classes(),
};

}  // namespace

// Default traits: factory references past the first lock the module, and queries are not traced.
FRAME_INPROC_SERVER(classes, LIBID_OSTRUPELLib, (frame::ModuleTraits{}))
