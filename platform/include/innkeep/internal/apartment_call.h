#pragma once
// A call carried into another apartment of this process: the request is bytes the caller's side
// encoded (a request's packets, opaque to the apartments) and the causality that every call it
// causes shares; the reply is bytes and the call's result.
#include <cstdint>
#include <functional>
#include <vector>

#include "innkeep/guid.h"
#include "innkeep/hresult.h"

namespace innkeep {

struct CallRequest {
  GUID causality = GUID_NULL;  // null: the caller's own (outgoing_causality())
  std::vector<uint8_t> body;
};

struct CallReply {
  HRESULT result = S_OK;
  std::vector<uint8_t> body;
};

// Serves a request in its target apartment, on that apartment's thread. An exception escaping
// it fails the call with its result (RPC_E_SERVERFAULT when it carries none).
using CallServer = std::function<CallReply(const CallRequest&)>;

// The causality of the call the calling thread is serving, or null outside any.
PLATFORM_API GUID serving_causality();
// The causality a call made now carries: the served call's, so that a callback nests in the
// call that caused it, or a new one for a call that nothing caused.
PLATFORM_API GUID outgoing_causality();

}  // namespace innkeep
