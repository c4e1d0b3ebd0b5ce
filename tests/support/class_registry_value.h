#pragma once
// Reads one value under HKEY_CLASSES_ROOT the way a test compares it: as text, with "<missing>"
// for a key that does not exist and "<no value>" for a key without that value.
#include <innkeep/registry.h>

#include <string>

namespace innkeep::test {

// The value `name` (the default value when empty) of HKEY_CLASSES_ROOT\`path`.
inline std::string class_registry_value(const std::string& path, const char* name = "") {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
  char buffer[1024] = {};
  DWORD size = sizeof buffer;
  LONG status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? std::string(buffer) : "<no value>";
}

}  // namespace innkeep::test
