// Quorvath: the in-process server of the Reservation class.
#include <frame/class_factory.h>
#include <frame/inproc_server.h>
#include <frame/registration.h>

#include <innkeep/module.h>

#include "reservation.h"

namespace {

// One row, closed by end_of_classes: CLSID_Reservation registers through script 101 and is created
// as a CReservation. A further class needs its row before the end marker.
frame::ClassEntry classes[] = {
    {&CLSID_Reservation, &frame::registry_script<101>, &frame::ClassFactory::create,
     &frame::create_instance<CReservation>, nullptr, 0, nullptr, nullptr, &frame::no_object_main},
    frame::end_of_classes(),
};

}  // namespace

FRAME_INPROC_SERVER(classes, LIBID_QUORVATHLib, (frame::ModuleTraits{.trace_queries = true}))
