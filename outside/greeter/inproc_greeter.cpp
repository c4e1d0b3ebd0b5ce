// Greeter.so: the in-process server of the first greeter class.
#include <frame/class_factory.h>
#include <frame/inproc_server.h>
#include <frame/registration.h>

#include <innkeep/module.h>

#include "greeter.h"

namespace {

frame::ClassEntry classes[] = {
    {&CLSID_InprocGreeter, &frame::registry_script<101>, &frame::ClassFactory::create,
     &frame::create_instance<CGreeter>, nullptr, 0, nullptr, nullptr, &frame::no_object_main},
    frame::end_of_classes(),
};

}  // namespace

FRAME_INPROC_SERVER(classes, LIBID_GREETERLib, (frame::ModuleTraits{}))
