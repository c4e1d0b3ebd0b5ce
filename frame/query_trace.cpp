#include <frame/query_trace.h>

#include <innkeep/hresult.h>
#include <innkeep/registry.h>

#include <cstring>

#include <optional>

namespace frame {
namespace {

constexpr DWORD kNameBuffer = 100;

std::optional<std::string> default_value(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char buffer[kNameBuffer] = {};
  DWORD size = sizeof buffer;
  DWORD type = 0;
  LONG status = RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

}  // namespace

std::string interface_display_name(REFIID iid) {
  std::string text = innkeep::guid_to_string(iid);
  if (auto name = default_value("Interface\\" + text)) return *name;
  if (auto name = default_value("CLSID\\" + text)) return "(CLSID???) " + *name;
  return text;
}

std::string query_trace_line(const char* class_name, REFIID iid, HRESULT result) {
  std::string line = class_name;
  line += " - ";
  line += interface_display_name(iid);
  if (result != S_OK) line += " - failed";
  line += "\n";
  return line;
}

}  // namespace frame
