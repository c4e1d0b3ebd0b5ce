// GreeterServer: the local-server program of the second greeter class. Its greeters live on the
// program's main thread and are called through its message loop; it ends once none is left.
#include <frame/class_factory.h>
#include <frame/local_server.h>
#include <frame/registration.h>

#include "greeter.h"

namespace {

frame::ClassEntry classes[] = {
    {&CLSID_LocalGreeter, &frame::registry_script<101>, &frame::ClassFactory::create, &frame::create_instance<CGreeter>,
     nullptr, 0, nullptr, nullptr, &frame::no_object_main},
    frame::end_of_classes(),
};

}  // namespace

FRAME_LOCAL_SERVER((frame::LocalServer{classes, LIBID_GREETERLib, frame::MessageLoop::plain}))
