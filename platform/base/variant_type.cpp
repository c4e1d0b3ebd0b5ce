/*
 * Decides which type codes a variant may carry and resolves by-reference variants to plain ones.
 * dereference checks the type with is_valid first, then copies as many bytes as the size tables
 * give for the base type. The two functions therefore have to agree: a type accepted by reference
 * needs a size or a branch of its own.
 */
#include "variant_type.h"

#include <innkeep/internal/variant_scalar_size.h>

#include <cstring>

namespace innkeep {

// Zero means "no fixed-size scalar" and callers test for it; VT_DECIMAL and VT_BSTR fall there.
size_t variant_scalar_size(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    default: return 0;
  }
}

}  // namespace innkeep

namespace innkeep::variant_type {
namespace {

// Bytes of a value of a base type, as it is stored behind a VT_BYREF pointer; 0 for a type
// that cannot be referred to.
size_t value_size(VARTYPE base) {
  if (size_t size = variant_scalar_size(base)) return size;
  switch (base) {
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN: return sizeof(void*);
    default: return 0;
  }
}

}  // namespace

bool is_valid(VARTYPE vt) {
  VARTYPE base = vt & VT_TYPEMASK;
  if ((vt & ~(VT_TYPEMASK | VT_BYREF)) != 0) return false;
  // VT_VARIANT is valid by reference alone, while VT_EMPTY and VT_NULL are valid directly alone.
  if (vt & VT_BYREF) return base == VT_VARIANT || base == VT_DECIMAL || value_size(base) != 0;
  return base == VT_EMPTY || base == VT_NULL || base == VT_DECIMAL || value_size(base) != 0;
}

HRESULT dereference(const VARIANT& source, VARIANT& view) {
  if (!is_valid(source.vt)) return DISP_E_BADVARTYPE;
  if ((source.vt & VT_BYREF) == 0) {
    view = source;
    return S_OK;
  }
  if (source.byref == nullptr) return E_INVALIDARG;
  VARTYPE base = source.vt & VT_TYPEMASK;
  if (base == VT_VARIANT) {
    const VARIANT& inner = *source.pvarVal;
    // Limits the recursion to one step. The inner variant may still refer to a plain value, and
    // the call below checks its type and pointer again.
    if (inner.vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;
    return dereference(inner, view);
  }
  view = VARIANT{};
  if (base == VT_DECIMAL)
    std::memcpy(&view.decVal, source.pdecVal, sizeof(DECIMAL));
  else
    std::memcpy(&view.llVal, source.byref, value_size(base));
  // Must follow the copy, because a DECIMAL overlays the whole variant, vt included.
  view.vt = base;
  return S_OK;
}

}  // namespace innkeep::variant_type
