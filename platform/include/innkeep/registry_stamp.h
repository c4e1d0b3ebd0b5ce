#pragma once
// The registry as this process sees it, as a value: two stamps are equal only while no process
// has committed a change to the registry between them, so what was read under one stays true
// under the other.
#include <array>
#include <cstdint>
#include <optional>

#include "types.h"

namespace innkeep {

struct RegistryStamp {
  uint64_t file = 0;                 // which registry file
  std::array<uint32_t, 12> commits;  // where that file's log stands
  bool operator==(const RegistryStamp&) const = default;
};

// The stamp of the registry this process last used; nothing before its first call, where its
// file keeps no log to tell of commits, or on a thread inside a registry transaction
// (registry_transaction.h), whose reads see its own changes before anyone else does. Cheap: no system call and no look
// at the root setting, so a new INNKEEP_ROOT shows at the registry's next call.
PLATFORM_API std::optional<RegistryStamp> registry_stamp();

}  // namespace innkeep
