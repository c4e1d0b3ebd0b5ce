// Feeds arbitrary bytes to reg's parsers and formatter. The first byte picks what is driven
// and with which value type; the rest is the text. Beyond not crashing, every formatted line
// must stay one line of printable text, and parsed data must have its type's shape.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "export_format.h"
#include "key_path.h"
#include "value_data.h"

namespace {

constexpr DWORD kTypes[] = {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, 11};

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  DWORD type = kTypes[(data[0] >> 2) % std::size(kTypes)];
  switch (data[0] & 3) {
    case 0: {
      std::string line = reg::format_value_line("HKCR\\K", innkeep::RegistryValue{std::string(text), type, std::string(text)});
      for (char c : line) require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
      break;
    }
    case 1:
      try {
        std::string bytes = reg::parse_value_data(type, text);
        if (type == REG_DWORD) require(bytes.size() == 4);
        if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) require(!bytes.empty() && bytes.back() == '\0');
        if (type == REG_BINARY || type == REG_NONE) require(bytes.size() * 2 <= text.size());
      } catch (const std::invalid_argument&) {
      }
      break;
    default:
      try {
        reg::KeyPath path = reg::parse_key_path(text);
        require(path.root == HKEY_CLASSES_ROOT || path.root == HKEY_LOCAL_MACHINE);
        require(path.subkey.find("\\\\") == std::string::npos);
      } catch (const std::invalid_argument&) {
      }
  }
  return 0;
}
