#pragma once
// The installed activators, one slot per rank.
#include <innkeep/activator.h>

namespace innkeep::com {

// The activator at `rank`, or null while none is installed there.
const Activator* activator_at(int rank);

}  // namespace innkeep::com
