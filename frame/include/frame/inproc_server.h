#pragma once
// The housing of an in-process server: its four exports and its start and end with the
// library. A component file names its class table once:
//
//   FRAME_INPROC_SERVER(classes, LIBID_QUORVATHLib, (frame::ModuleTraits{.trace_queries = true}))
#include <innkeep/hresult.h>

#include <new>

#include "module.h"
#include "registration.h"

namespace frame {

HRESULT can_unload_now(Module& module);
// Finds the class's factory, making it on first request under the class-table lock.
HRESULT get_class_object(Module& module, REFCLSID clsid, REFIID riid, void** result);

}  // namespace frame

#define FRAME_EXPORT extern "C" __attribute__((visibility("default")))

#define FRAME_INPROC_SERVER(classes, libid, traits)                                                             \
  namespace {                                                                                                   \
  frame::Module& frame_module() {                                                                               \
    /* Never destroyed: the library's end still needs it after static destructors have run. */                  \
    alignas(frame::Module) static unsigned char storage[sizeof(frame::Module)];                                 \
    static frame::Module* module = new (storage) frame::Module;                                                 \
    return *module;                                                                                             \
  }                                                                                                             \
  __attribute__((constructor)) void frame_process_attach() {                                                    \
    frame::set_this_module(frame_module());                                                                     \
    frame_module().start(ModuleHandleFromAddress(reinterpret_cast<const void*>(&frame_module)), classes, libid, \
                         traits);                                                                               \
  }                                                                                                             \
  __attribute__((destructor)) void frame_process_detach() { frame_module().end(); }                             \
  }                                                                                                             \
  FRAME_EXPORT HRESULT DllCanUnloadNow() { return frame::can_unload_now(frame_module()); }                      \
  FRAME_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** result) {                          \
    return frame::get_class_object(frame_module(), clsid, riid, result);                                        \
  }                                                                                                             \
  FRAME_EXPORT HRESULT DllRegisterServer() { return frame::register_classes_and_type_library(frame_module()); } \
  FRAME_EXPORT HRESULT DllUnregisterServer() { return frame::unregister_classes_and_type_library(frame_module()); }
