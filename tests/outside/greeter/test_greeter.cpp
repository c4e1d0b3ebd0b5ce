// TestGreeter.so: a test build of the outside greeter that serves the first greeter class
// in-process, shaped as shaped_greeter.h says.
#include <frame/class_factory.h>
#include <frame/inproc_server.h>

#include <innkeep/module.h>

#include <Greeter.h>

#include "shaped_greeter.h"

namespace {

frame::ClassEntry classes[] = {
    {&CLSID_InprocGreeter, &registered_by_the_test, &frame::ClassFactory::create, &create_shaped<CLSID_InprocGreeter>,
     nullptr, 0, nullptr, nullptr, &frame::no_object_main},
    frame::end_of_classes(),
};

}  // namespace

FRAME_INPROC_SERVER(classes, LIBID_GREETERLib, (frame::ModuleTraits{}))
