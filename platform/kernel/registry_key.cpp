/*
 * Owns one registry handle, closes it when the object dies, and reads and writes strings through
 * it. Opening and creating fill the slot that out() exposes, while detach() gives the handle up
 * unclosed.
 */
#include <innkeep/registry_key.h>

#include <cstring>
#include <utility>
#include <vector>

namespace innkeep {

RegistryKey::RegistryKey(RegistryKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}

// Swapping leaves the former key in other, which closes it when destroyed.
RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  std::swap(key_, other.key_);
  return *this;
}

RegistryKey::~RegistryKey() {
  if (key_ != nullptr) RegCloseKey(key_);
}

// Closes the held key first, so that overwriting the slot leaks nothing; the parent given to open
// or create must therefore not be the handle key itself holds.
PHKEY RegistryKey::out() {
  if (HKEY old = std::exchange(key_, nullptr)) RegCloseKey(old);
  return &key_;
}

HKEY RegistryKey::detach() { return std::exchange(key_, nullptr); }

LONG RegistryKey::open(HKEY parent, const std::string& path, REGSAM access, RegistryKey& key) {
  return RegOpenKeyExA(parent, path.c_str(), 0, access, key.out());
}

LONG RegistryKey::create(HKEY parent, const std::string& path, REGSAM access, RegistryKey& key) {
  return RegCreateKeyExA(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key.out(),
                         nullptr);
}

std::optional<std::string> RegistryKey::text(const char* name) const {
  // Most values fit a path-sized buffer: one query; a longer one asks again with its size.
  std::vector<BYTE> data(4096);
  DWORD type = 0;
  LONG status = ERROR_MORE_DATA;
  // The value may grow between queries, hence up to four tries. With 6000 bytes, the first reports
  // that size and the second fits.
  for (int attempt = 0; status == ERROR_MORE_DATA && attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(data.size());
    status = RegQueryValueExA(key_, name, nullptr, &type, data.data(), &size);
    data.resize(status == ERROR_SUCCESS || status == ERROR_MORE_DATA ? size : 0);
  }
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  if (data.empty()) return std::string();
  const char* text = reinterpret_cast<const char*>(data.data());
  // Stops at the first NUL, or at the end of data stored without one.
  return std::string(text, strnlen(text, data.size()));
}

LONG RegistryKey::set_text(const char* name, std::string_view text) const {
  std::string data(text);
  // The size counts the terminating NUL: "abc" is stored as 4 bytes.
  return RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>(data.size() + 1));
}

std::optional<std::string> registry_text(HKEY parent, const std::string& path, const char* name) {
  RegistryKey key;
  if (RegistryKey::open(parent, path, KEY_READ, key) != ERROR_SUCCESS) return std::nullopt;
  return key.text(name);
}

}  // namespace innkeep
