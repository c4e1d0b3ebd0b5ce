#pragma once
// The conversions of plain (not by-reference, not object) values between the scalar types and
// text. `result` is an empty variant that receives the value; on failure it stays empty.
#include <innkeep/variant.h>

namespace innkeep::variant_coerce {

// To a numeric type, VT_BOOL or VT_DATE. A text source is read as the target needs: a date for
// VT_DATE, "True"/"False" or a number for VT_BOOL, a number otherwise.
HRESULT to_scalar(const VARIANT& source, VARTYPE target, VARIANT& result);
// To VT_BSTR, in the en-US forms; VARIANT_ALPHABOOL or VARIANT_LOCALBOOL in `flags` writes
// booleans as "True"/"False" rather than "-1"/"0".
HRESULT to_text(const VARIANT& source, USHORT flags, VARIANT& result);

}  // namespace innkeep::variant_coerce
