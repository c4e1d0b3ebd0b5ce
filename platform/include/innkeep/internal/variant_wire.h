#pragma once
// A VARIANT on the wire, laid out as the public NDR form of one (wireVARIANT): a unique pointer
// (a referent id, never 0) to a structure aligned to 8 from the body's start: its size in 8-byte
// units from its first byte to the end of what it points at (u32), a reserved word (u32, 0), the
// vt (u16), three reserved u16 (0), then a union discriminated by the vt: the vt again as a u32,
// then the arm at its own alignment:
//   VT_EMPTY, VT_NULL                 nothing
//   VT_I1 UI1 / I2 UI2 BOOL / I4 UI4 INT UINT R4 ERROR / I8 UI8 R8 CY DATE
//                                     the value, 1 / 2 / 4 / 8 bytes at its size's alignment
//   VT_DECIMAL                        u16 reserved, u8 scale, u8 sign, u32 high, u64 low (align 8)
//   VT_BSTR                           the BSTR wire form (bstr_wire.h)
//   VT_UNKNOWN, VT_DISPATCH           the interface wire form (interface_wire.h)
//   VT_BYREF | any of those but EMPTY and NULL, or VT_BYREF | VT_VARIANT
//                                     a unique pointer (never 0), then what it points at in the
//                                     form above (a VARIANT's being this form again)
// A pointer's target follows at once, as NDR defers it to the structure's end and the arm is
// the structure's last member. Every other vt is refused with DISP_E_BADVARTYPE.
#include <innkeep/byte_writer.h>
#include <innkeep/internal/interface_wire.h>
#include <innkeep/internal/ndr_stream.h>
#include <innkeep/internal/variant_scalar_size.h>
#include <innkeep/variant.h>

namespace innkeep::rpc {

// Writes at the writer's end; throws Failure(DISP_E_BADVARTYPE) for a vt it has no form for,
// E_INVALIDARG for a VT_BYREF value whose pointer is null, and what `interfaces` throws.
PLATFORM_API void write_variant_wire(byte_writer& out, const VARIANT& value, ndr_referent_ids& ids,
                                     interface_wire& interfaces);
// Reads at the reader's position into `out`, which it overwrites without clearing. A VT_BYREF
// value points at storage this read allocated: free what it reads with free_variant_wire. Throws
// ndr_error for bytes that are no VARIANT, DecodeError(DISP_E_BADVARTYPE) for a vt it does not
// know, and what `interfaces` throws; `out` is then VT_EMPTY and nothing read is kept.
PLATFORM_API void read_variant_wire(ndr_reader& in, VARIANT& out, interface_wire& interfaces);
// Frees a VARIANT that read_variant_wire made, with the storage of a VT_BYREF one; leaves VT_EMPTY.
PLATFORM_API void free_variant_wire(VARIANT& value);

}  // namespace innkeep::rpc
