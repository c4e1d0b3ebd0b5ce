// Kelvadine: the in-process server of ReservationTransfer, whose factory and objects trace the
// queries they answer.
#include <frame/class_factory.h>
#include <frame/inproc_server.h>
#include <frame/registration.h>

#include <innkeep/module.h>

#include "reservationtransfer.h"

namespace {

frame::ClassEntry classes[] = {
    {&CLSID_ReservationTransfer, &frame::registry_script<101>, &frame::ClassFactory::create,
     &frame::create_instance<CReservationTransfer>, nullptr, 0, nullptr, nullptr, &frame::no_object_main},
    frame::end_of_classes(),
};

}  // namespace

FRAME_INPROC_SERVER(classes, LIBID_KELVADINELib, (frame::ModuleTraits{.trace_queries = true}))
