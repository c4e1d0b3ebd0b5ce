// Zuloquent: the local-server program of WebPageCache. Its objects live on the main thread and
// are called through its message loop, keys untranslated; it ends about 5 s after the last
// object and lock are gone.
#include <frame/class_factory.h>
#include <frame/local_server.h>
#include <frame/registration.h>

#include "web_page_cache.h"

namespace {

frame::ClassEntry classes[] = {
    {&CLSID_WebPageCache, &frame::registry_script<101>, &frame::ClassFactory::create,
     &frame::create_instance<CWebPageCache>, nullptr, 0, nullptr, nullptr, &frame::no_object_main},
    frame::end_of_classes(),
};

}  // namespace

FRAME_LOCAL_SERVER((frame::LocalServer{classes, LIBID_ZULOQUENTLib, frame::MessageLoop::plain}))
