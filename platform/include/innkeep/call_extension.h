#pragma once
// Extensions of the calls that cross apartments and processes: a higher layer (the services, with
// the caller's transaction) carries bytes of its own in each request that leaves a thread, under
// an identity of its own in the ORPC header, and reads them on the thread that serves the request.
#include <cstdint>
#include <vector>

#include "guid.h"

namespace innkeep {

struct CallExtension {
  GUID id;
  // What a request leaving the calling thread now carries; nothing carries no extension.
  std::vector<uint8_t> (*outgoing)();
};

// Installs an extension once, at start-up; false when its identity is taken or the few places
// are.
PLATFORM_API bool add_call_extension(const CallExtension& extension);

// What the request served on this thread carried under `id`: empty outside a served request, or
// when it carried none.
PLATFORM_API std::vector<uint8_t> served_call_extension(const GUID& id);

}  // namespace innkeep
