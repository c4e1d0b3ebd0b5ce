/*
 * Holds the installed extensions in a fixed table and, for each thread, a pointer to the
 * extensions of the request it is serving. Outgoing calls collect bytes from the table, and
 * served_call_extension reads through the pointer.
 */
#include "call_extensions.h"

#include <atomic>

namespace innkeep::com {
namespace {

// Filled at start-up and read on every call: a slot per extension needs no lock to walk.
constexpr int kPlaces = 4;
constinit std::atomic<const CallExtension*> installed[kPlaces] = {};

thread_local const std::vector<orpc_extension>* served = nullptr;

}  // namespace

std::vector<orpc_extension> outgoing_call_extensions() {
  std::vector<orpc_extension> carried;
  for (const auto& place : installed) {
    const CallExtension* extension = place.load(std::memory_order_acquire);
    if (extension == nullptr) continue;
    std::vector<uint8_t> bytes = extension->outgoing();
    // An extension with no bytes is left out, and served_call_extension likewise answers empty for
    // an absent id.
    if (!bytes.empty()) carried.push_back({extension->id, std::move(bytes)});
  }
  return carried;
}

// Only the address is kept, so the vector must outlive the scope. Nested scopes must end in
// reverse order, each restoring the one outside it.
ServedExtensions::ServedExtensions(const std::vector<orpc_extension>& extensions) : outer_(served) {
  served = &extensions;
}

ServedExtensions::~ServedExtensions() { served = outer_; }

}  // namespace innkeep::com

namespace innkeep {

bool add_call_extension(const CallExtension& extension) {
  for (auto& place : com::installed) {
    const CallExtension* present = place.load(std::memory_order_acquire);
    if (present != nullptr && present->id == extension.id) return false;
  }
  for (auto& place : com::installed) {
    // Reset for each place, because a failed exchange overwrites it with the occupant. With all
    // four places taken, the result is false.
    const CallExtension* empty = nullptr;
    if (place.compare_exchange_strong(empty, &extension, std::memory_order_acq_rel)) return true;
  }
  return false;
}

std::vector<uint8_t> served_call_extension(const GUID& id) {
  if (com::served == nullptr) return {};
  for (const com::orpc_extension& extension : *com::served)
    if (extension.id == id) return extension.data;
  return {};
}

}  // namespace innkeep
