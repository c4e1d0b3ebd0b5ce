#pragma once
// The two halves of an interpreted call. The proxy's: the [in] arguments encoded into a request,
// sent through the channel, and the [out] arguments and the HRESULT decoded from the reply. The
// stub's: the request decoded into a frame of arguments, the object's vtable slot called with
// them, and the reply encoded. Either refuses bytes that do not match the description with
// RPC_X_BAD_STUB_DATA, and frees whatever it decoded before it stopped.
#include <innkeep/async_call.h>
#include <innkeep/proxy_stub.h>

#include <span>
#include <vector>

#include "ndr_plan.h"

namespace innkeep::rpc {

// `arguments` as a libffi closure hands them: the address of each argument's value, 0 being the
// interface pointer. A failed call leaves every [out] referent cleared.
HRESULT ndr_client_call(const ndr_interface& plan, const ndr_procedure& proc, IRpcChannelBuffer* channel,
                        void** arguments);

// The halves of a call of an asynchronous twin, which travels as its synchronous method `method`
// does. Begin_ sends the [in] arguments of its `proc` through `message` (which it sets up) and
// returns; `sync` is signalled once the call ends. Finish_ waits for the reply, decodes it into
// the [out] arguments of its `proc` and frees the message's buffer; a failed Finish_ leaves
// every [out] referent cleared.
HRESULT ndr_begin_call(const ndr_interface& plan, const ndr_procedure& proc, ULONG method,
                       IAsyncRpcChannelBuffer* channel, ISynchronize* sync, RPCOLEMESSAGE& message, void** arguments);
HRESULT ndr_finish_call(const ndr_interface& plan, const ndr_procedure& proc, IAsyncRpcChannelBuffer* channel,
                        RPCOLEMESSAGE& message, void** arguments);

// `object` is the interface the plan describes; `context` the caller's marshaling context.
// Throws for a request that does not decode (ndr_error) or a reply that cannot be written.
std::vector<uint8_t> ndr_serve(const ndr_interface& plan, const ndr_procedure& proc, void* object,
                               std::span<const uint8_t> request, ULONG context);

}  // namespace innkeep::rpc
