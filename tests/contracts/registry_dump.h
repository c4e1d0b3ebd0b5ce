#pragma once
// A sorted, stable text of a registry subtree, one line per key and per value, for tests that
// compare what scripts wrote with an expected text:
//   HKCR\CLSID\{...}                       a key
//   HKCR\CLSID\{...} = "Reservation Class"  its default value (REG_SZ)
//   HKCR\A\B [Name] = "text"               a named value; dword:0x0000002A, hex:01ff for others
// Keys and values are sorted by name without regard to case, the default value first.
#include <innkeep/registry.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace innkeep::test {

inline std::string folded(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

inline std::string quote_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

inline std::string value_text(DWORD type, const std::vector<BYTE>& data) {
  char buffer[32];
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::string text(data.begin(), data.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return (type == REG_EXPAND_SZ ? "expand:" : "") + quote_text(text);
  }
  if (type == REG_DWORD && data.size() == 4) {
    DWORD v = static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) | (static_cast<DWORD>(data[2]) << 16) |
              (static_cast<DWORD>(data[3]) << 24);
    std::snprintf(buffer, sizeof buffer, "dword:0x%08X", v);
    return buffer;
  }
  std::string out = "hex(" + std::to_string(type) + "):";
  for (BYTE b : data) {
    std::snprintf(buffer, sizeof buffer, "%02x", b);
    out += buffer;
  }
  return out;
}

inline void dump_key(HKEY key, const std::string& path, std::vector<std::string>& lines) {
  lines.push_back(path);
  struct value_line {
    std::string name, text;
  };
  std::vector<value_line> values;
  for (DWORD i = 0;; ++i) {
    char name[1024];
    DWORD name_size = sizeof name, type = 0, data_size = 0;
    if (RegEnumValueA(key, i, name, &name_size, nullptr, &type, nullptr, &data_size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(data_size);
    RegQueryValueExA(key, name, nullptr, &type, data.data(), &data_size);
    data.resize(data_size);
    values.push_back({name, value_text(type, data)});
  }
  std::sort(values.begin(), values.end(),
            [](const value_line& a, const value_line& b) { return folded(a.name) < folded(b.name); });
  for (const value_line& v : values) {
    lines.push_back(path + (v.name.empty() ? "" : " [" + v.name + "]") + " = " + v.text);
  }
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[1024];
    DWORD size = sizeof name;
    if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return folded(a) < folded(b); });
  for (const std::string& name : names) {
    HKEY sub;
    if (RegOpenKeyExA(key, name.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    dump_key(sub, path + "\\" + name, lines);
    RegCloseKey(sub);
  }
}

// Everything below HKEY_CLASSES_ROOT, as text (the root itself is not listed).
inline std::string dump_classes_root() {
  std::vector<std::string> lines;
  dump_key(HKEY_CLASSES_ROOT, "HKCR", lines);
  std::string text;
  for (size_t i = 1; i < lines.size(); ++i) text += lines[i] + "\n";
  return text;
}

// Empties HKEY_CLASSES_ROOT, so a test starts from a known registry.
inline void clear_classes_root() {
  for (;;) {
    char name[1024];
    DWORD size = sizeof name;
    if (RegEnumKeyExA(HKEY_CLASSES_ROOT, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (RegDeleteTreeA(HKEY_CLASSES_ROOT, name) != ERROR_SUCCESS) break;
  }
}

}  // namespace innkeep::test
