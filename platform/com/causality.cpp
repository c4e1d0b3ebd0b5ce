#include "causality.h"

#include <random>

namespace innkeep {
namespace {

thread_local GUID serving = GUID_NULL;

// A causality only has to differ from every other in flight: a per-thread generator seeded
// once from the system is enough, and costs a call nothing.
GUID new_causality() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  uint64_t high = generator();
  uint64_t low = generator();
  GUID made{};
  std::memcpy(&made, &high, sizeof high);
  std::memcpy(reinterpret_cast<uint8_t*>(&made) + sizeof high, &low, sizeof low);
  // Version 4, variant 1, as any random identity.
  made.Data3 = static_cast<uint16_t>((made.Data3 & 0x0FFF) | 0x4000);
  made.Data4[0] = static_cast<uint8_t>((made.Data4[0] & 0x3F) | 0x80);
  return made;
}

}  // namespace

GUID serving_causality() { return serving; }

GUID outgoing_causality() { return serving == GUID_NULL ? new_causality() : serving; }

namespace com {

ServingCausality::ServingCausality(const GUID& causality) : outer_(serving) { serving = causality; }

ServingCausality::~ServingCausality() { serving = outer_; }

}  // namespace com
}  // namespace innkeep
