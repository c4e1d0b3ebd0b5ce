#include "activators.h"

#include <atomic>

namespace innkeep::com {
namespace {

// Filled at start-up and read on every activation: a slot per rank needs no lock to walk.
constinit std::atomic<const Activator*> slots[kActivatorRanks] = {};

}  // namespace

const Activator* activator_at(int rank) { return slots[rank].load(std::memory_order_acquire); }

}  // namespace innkeep::com

namespace innkeep {

bool add_activator(const Activator& activator) {
  int rank = static_cast<int>(activator.rank);
  if (rank < 0 || rank >= kActivatorRanks) return false;
  const Activator* empty = nullptr;
  return com::slots[rank].compare_exchange_strong(empty, &activator, std::memory_order_acq_rel);
}

}  // namespace innkeep
