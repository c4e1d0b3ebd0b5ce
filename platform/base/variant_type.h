#pragma once
// Which type codes a VARIANT may carry here, and the by-reference view of a value.
#include <innkeep/variant.h>

namespace innkeep::variant_type {

// A type a VARIANT may hold directly or by reference. Arrays and records are not carried by
// this platform's variants yet, so they count as bad types rather than being half handled.
bool is_valid(VARTYPE vt);

// For a VT_BYREF variant, a plain variant holding (and borrowing) the value it points at; any
// other variant is returned as it is. DISP_E_BADVARTYPE for an invalid type, E_INVALIDARG for a
// null reference or a reference to a variant that is itself by reference.
HRESULT dereference(const VARIANT& source, VARIANT& view);

}  // namespace innkeep::variant_type
