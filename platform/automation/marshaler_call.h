#pragma once
// One method's call on the wire, both ways, from its plan. A request body carries the [in] and
// [in, out] values in declaration order; a reply body the [out], [in, out] and [out, retval]
// values in declaration order, then the HRESULT (u32). Each value is in its wire form (a scalar
// as it lies at its own alignment, a BSTR, VARIANT or interface pointer as rpc's wire forms
// write them); alignment counts from the body's start, and a body must end where its last value
// does.
#include <innkeep/byte_writer.h>

#include <span>

#include <innkeep/internal/interface_plan.h>
#include "marshaler_wire.h"

namespace innkeep::marshaler {

// The proxy's side. `arguments` are the caller's, as libffi hands a closure them (a pointer to
// each parameter's value). Empties every [out]-only target first, so that a failure anywhere
// leaves them null or empty; E_POINTER when an [out] pointer is null.
HRESULT start_call(const method_plan& plan, void* const* arguments);
void write_request(const method_plan& plan, void* const* arguments, byte_writer& out, call_wire& interfaces);
// Reads the reply into the caller's targets and returns the callee's HRESULT. Everything is read
// before any target changes: bytes that are no reply, or an interface pointer that cannot be
// unmarshaled, throw, and the targets stay as start_call left them ([in, out] ones as they were).
HRESULT read_reply(const method_plan& plan, void* const* arguments, std::span<const uint8_t> reply,
                   call_wire& interfaces);

// The stub's side: decodes the request, calls the method in `object`'s vtable and writes the
// reply. Throws for a request that does not decode (or whose interface pointers cannot all be
// unmarshaled), having freed what it read.
void serve_call(const method_plan& plan, void* object, std::span<const uint8_t> request, byte_writer& reply,
                call_wire& interfaces);

}  // namespace innkeep::marshaler
