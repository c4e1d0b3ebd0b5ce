#pragma once
// A BSTR on the wire: a unique pointer (its referent id, 0 for a null BSTR) to a conformant
// structure: the conformance count (u32), a flags word (u32: the string's length in bytes, so
// that a BSTR of an odd byte length comes back as it went), the length in 16-bit units (u32,
// equal to the conformance count), then that many units. Everything is aligned to 4 bytes from
// the body's start. A null BSTR and an empty one stay distinct; embedded NULs and any units are
// kept. The BSTR_User* entry points wrap these.
#include <cstddef>

#include <innkeep/byte_writer.h>
#include <innkeep/internal/ndr_stream.h>
#include <innkeep/types.h>

namespace innkeep::rpc {

// Where a BSTR written at `offset` of a body ends.
PLATFORM_API size_t bstr_wire_end(size_t offset, BSTR value);
// Writes at the writer's end, aligned from its origin (the body's start).
PLATFORM_API void write_bstr_wire(byte_writer& out, BSTR value, ndr_referent_ids& ids);
// Reads at the reader's position; the caller owns the result (SysFreeString). Throws ndr_error
// for bytes that are no BSTR, and Failure(E_OUTOFMEMORY) when the string cannot be allocated.
PLATFORM_API BSTR read_bstr_wire(ndr_reader& in);

}  // namespace innkeep::rpc
