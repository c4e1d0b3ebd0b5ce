#pragma once
// The size of a variant's scalar value, as it lies in memory and travels on the wire.
#include <cstddef>

#include "innkeep/types.h"

namespace innkeep {

// Bytes of a value of the scalar type `vt` (the integers, the reals, VT_BOOL, VT_ERROR, VT_CY,
// VT_DATE); 0 for any other type.
PLATFORM_API size_t variant_scalar_size(VARTYPE vt);

}  // namespace innkeep
