#pragma once
// How a configured object's calls enter its context. Each interface pointer that a client holds
// is an interceptor: its first three slots are the configured object's IUnknown, and every further
// slot is a thunk that enters the object's context, jumps to the same slot of the object's own
// interface with the caller's arguments untouched, and leaves the context when that method returns
// (its return address is borrowed for the call). So one table serves every interface, whatever
// its methods' signatures, and a call costs two small bookkeeping calls.
#include <innkeep/unknown.h>

namespace innkeep::services {

class ConfiguredObject;

struct Interceptor {
  const void* const* vtable;  // interceptor_vtable()
  IUnknown* inner;            // the object's own pointer for the interface
  ConfiguredObject* owner;
};

// The most slots an intercepted interface may have (IUnknown's three included).
constexpr int kInterceptedSlots = 1024;

const void* const* interceptor_vtable();

}  // namespace innkeep::services
