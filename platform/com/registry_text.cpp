#include "registry_text.h"

#include <cstring>
#include <vector>

namespace innkeep::com {

std::optional<std::string> registry_text(HKEY root, const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  // Most values fit a path-sized buffer: one query; a longer one asks again with its size.
  std::vector<BYTE> data(4096);
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(data.size());
  LONG status = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
  if (status == ERROR_MORE_DATA) {
    data.resize(size);
    status = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  const char* text = reinterpret_cast<const char*>(data.data());
  return std::string(text, strnlen(text, size));
}

}  // namespace innkeep::com
