/*
 * Renders registry keys and values as lines of text. format_tree prints a key through format_key
 * and then recurses into the subkeys; format_key builds the key's line once and hands it to
 * format_value_line as the prefix of each value. The data part comes from format_data, which picks
 * a form by type and falls back to hex.
 */
#include "export_format.h"

#include <cstdio>

#include "escaped_text.h"
#include "value_data.h"

namespace reg {
namespace {

std::string hex_byte(unsigned char c, const char* form) {
  char text[8];
  std::snprintf(text, sizeof text, form, c);
  return text;
}

std::string quoted(std::string_view text) { return '"' + escaped(text) + '"'; }

bool is_string(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The bytes a NUL b NUL NUL lose the last NUL, then split into a and b, giving ["a", "b"]. Data
// without the final NULs ends at the npos break instead.
std::string format_list(std::string_view data) {
  // Each item ends in a NUL and the list in one more; a damaged list still shows what it holds.
  if (!data.empty() && data.back() == '\0') data.remove_suffix(1);
  std::string out = "[";
  bool first = true;
  while (!data.empty()) {
    size_t cut = data.find('\0');
    out += (first ? "" : ", ") + quoted(data.substr(0, cut));
    first = false;
    if (cut == std::string_view::npos) break;
    data.remove_prefix(cut + 1);
  }
  return out + "]";
}

}  // namespace

std::string format_data(DWORD type, std::string_view data) {
  if (type == REG_MULTI_SZ) return format_list(data);
  if (is_string(type)) {
    // One NUL at most is dropped, so a further one still shows up in the output.
    if (!data.empty() && data.back() == '\0') data.remove_suffix(1);
    return quoted(data);
  }
  // A REG_DWORD that is not 4 bytes long falls through to hex, so its bytes are still visible.
  if (type == REG_DWORD && data.size() == 4) {
    DWORD value = 0;
    // The lowest byte is stored first, so the loop runs from the last: 01 00 00 00 gives
    // 0x00000001.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[i]);
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
  }
  std::string out = "hex:";
  for (char c : data) out += hex_byte(static_cast<unsigned char>(c), "%02x");
  return out;
}

std::string format_value_line(std::string_view key_line, const innkeep::RegistryValue& value) {
  std::string line(key_line);
  if (value.name.empty()) {
    line += " = ";
    if (value.type != REG_SZ) line += "(" + type_name(value.type) + ") ";
  } else {
    line += "\\" + escaped(value.name) + " (" + type_name(value.type) + ") = ";
  }
  return line + format_data(value.type, value.data);
}

std::string format_key_line(std::string_view root, const innkeep::RegistryTree& tree) {
  std::string line(root);
  // Key names never hold a backslash, so the path's separators stay as they are.
  if (!tree.path.empty()) line += "\\" + escaped_except(tree.path, '\\');
  return line;
}

std::string format_key(std::string_view root, const innkeep::RegistryTree& tree) {
  std::string key_line = format_key_line(root, tree);
  std::string out = key_line + "\n";
  for (const innkeep::RegistryValue& value : tree.values) out += format_value_line(key_line, value) + "\n";
  return out;
}

std::string format_tree(std::string_view root, const innkeep::RegistryTree& tree) {
  std::string out = format_key(root, tree);
  // The root is passed on unchanged because each tree's path is taken as complete below the root,
  // not relative to its parent.
  for (const innkeep::RegistryTree& subkey : tree.subkeys) out += format_tree(root, subkey);
  return out;
}

}  // namespace reg
