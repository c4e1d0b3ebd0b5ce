/*
 * Maps handle values to open keys in one process-wide table guarded by a mutex. Adding stores an
 * entry under a fresh number, lookup copies it out, and closing erases it.
 */
#include "registry_handles.h"

#include <mutex>
#include <unordered_map>

namespace innkeep::registry {
namespace {

std::mutex handles_mutex;
std::unordered_map<uintptr_t, OpenKey> handles;
uintptr_t next_handle = 0x1000;

uintptr_t value_of(HKEY handle) { return reinterpret_cast<uintptr_t>(handle); }

bool predefined(uintptr_t value) { return value >= 0x80000000u && value <= 0x8000000Fu; }

}  // namespace

OpenKey lookup(HKEY handle) {
  if (handle == HKEY_CLASSES_ROOT) return OpenKey{kClassesKey, KEY_ALL_ACCESS, 0};
  if (handle == HKEY_LOCAL_MACHINE) return OpenKey{kMachineKey, KEY_ALL_ACCESS, 0};
  std::lock_guard lock(handles_mutex);
  auto found = handles.find(value_of(handle));
  // Other predefined handles end here too, since add_handle never issues their values.
  if (found == handles.end()) throw Error(ERROR_INVALID_HANDLE, "not an open registry key");
  return found->second;
}

HKEY add_handle(const OpenKey& key) {
  std::lock_guard lock(handles_mutex);
  uintptr_t value = next_handle;
  next_handle += 8;
  // Steps over the predefined range: after 0x7FFFFFF8 comes 0x80000000, which becomes 0x80000010.
  if (predefined(next_handle)) next_handle = 0x80000010u;
  handles.emplace(value, key);
  return reinterpret_cast<HKEY>(value);
}

bool close_handle(HKEY handle) {
  std::lock_guard lock(handles_mutex);
  return handles.erase(value_of(handle)) != 0;
}

}  // namespace innkeep::registry
