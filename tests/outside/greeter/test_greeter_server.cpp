// TestGreeterServer: a test build of the greeter's local-server program that serves the second
// greeter class to other processes, shaped as shaped_greeter.h says.
#include <frame/class_factory.h>
#include <frame/local_server.h>

#include <Greeter.h>

#include "shaped_greeter.h"

namespace {

frame::ClassEntry classes[] = {
    {&CLSID_LocalGreeter, &registered_by_the_test, &frame::ClassFactory::create, &create_shaped<CLSID_LocalGreeter>,
     nullptr, 0, nullptr, nullptr, &frame::no_object_main},
    frame::end_of_classes(),
};

}  // namespace

FRAME_LOCAL_SERVER((frame::LocalServer{classes, LIBID_GREETERLib, frame::MessageLoop::plain}))
