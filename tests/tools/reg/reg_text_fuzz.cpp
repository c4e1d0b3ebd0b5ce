// Feeds arbitrary bytes to reg's parsers and formatter. The first byte picks what is driven
// and with which value type; the rest is the text. Beyond not crashing, every formatted line
// must stay one line of printable text whose escapes give back exactly the bytes escaped, and
// parsed data must have its type's shape and read back from its formatted form.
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

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // the escapes are written in upper case
}

// Undoes reg::escaped: \" \\ \n \r \t and \xHH; anything else after a backslash is a fault.
std::string unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    require(i + 1 < text.size());
    char e = text[++i];
    if (e == '"' || e == '\\') {
      out += e;
    } else if (e == 'n' || e == 'r' || e == 't') {
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : '\t';
    } else {
      require(e == 'x' && i + 2 < text.size());
      int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      require(high >= 0 && low >= 0);
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  DWORD type = kTypes[(data[0] >> 2) % std::size(kTypes)];
  switch (data[0] & 3) {
    case 0: {
      std::string line =
          reg::format_value_line("HKCR\\K", innkeep::RegistryValue{std::string(text), type, std::string(text)});
      for (char c : line) require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
      std::string name = reg::escaped(text);
      require(unescaped(name) == text);
      if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::string quoted = reg::format_data(type, text);
        require(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
        std::string_view stored = text;
        if (!stored.empty() && stored.back() == '\0') stored.remove_suffix(1);
        require(unescaped(std::string_view(quoted).substr(1, quoted.size() - 2)) == stored);
      }
      break;
    }
    case 1:
      try {
        std::string bytes = reg::parse_value_data(type, text);
        if (type == REG_DWORD) require(bytes.size() == 4);
        if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)
          require(!bytes.empty() && bytes.back() == '\0');
        if (type == REG_BINARY || type == REG_NONE) require(bytes.size() * 2 <= text.size());
        // What reg export prints for numbers and bytes is what reg add takes back.
        if (type == REG_DWORD || type == REG_BINARY || type == REG_NONE)
          require(reg::parse_value_data(type, reg::format_data(type, bytes)) == bytes);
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
