#pragma once
// RegistryKey: owns one open registry key and closes it when it goes away, and reads and writes
// its text values, for the platform's and the system's own registry work.
#include <optional>
#include <string>
#include <string_view>

#include "registry.h"

namespace innkeep {

class PLATFORM_API RegistryKey {
 public:
  RegistryKey() = default;
  // Adopts a key the caller opened.
  explicit RegistryKey(HKEY adopted) : key_(adopted) {}
  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey();

  // Opens (or creates) parent\path into `key`, closing what it held; returns the Win32 code.
  static LONG open(HKEY parent, const std::string& path, REGSAM access, RegistryKey& key);
  static LONG create(HKEY parent, const std::string& path, REGSAM access, RegistryKey& key);

  HKEY get() const { return key_; }
  operator HKEY() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }
  // For the Reg* calls that open a key: closes what is held and hands out the slot to fill.
  PHKEY out();
  // Gives up the key without closing it.
  HKEY detach();

  // The REG_SZ or REG_EXPAND_SZ value `name` (null or "" for the default value), up to its first
  // NUL, whatever its length; nullopt when the value is missing or holds no text.
  std::optional<std::string> text(const char* name = nullptr) const;
  // Sets the REG_SZ value `name`; returns the Win32 code.
  LONG set_text(const char* name, std::string_view text) const;

 private:
  HKEY key_ = nullptr;
};

// The text value `name` of parent\path, opened for reading only; nullopt when the key or the
// value is missing or holds no text.
PLATFORM_API std::optional<std::string> registry_text(HKEY parent, const std::string& path, const char* name = nullptr);

}  // namespace innkeep
