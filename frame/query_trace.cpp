#include <frame/query_trace.h>

#include <innkeep/hresult.h>
#include <innkeep/registry.h>

#include <cstring>

namespace frame {
namespace {

constexpr DWORD kNameBuffer = 100;

enum class Lookup { no_key, named, too_long };

// The default value of HKCR\`path` into `name`. A key that holds no text default value names the
// empty text: the key's presence, not its value, decides which lookup answers.
Lookup key_name(const std::string& path, std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return Lookup::no_key;
  char buffer[kNameBuffer] = {};
  DWORD size = sizeof buffer;
  DWORD type = 0;
  LONG status = RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status == ERROR_MORE_DATA) return Lookup::too_long;
  bool text = status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
  name = text ? std::string(buffer, strnlen(buffer, sizeof buffer)) : std::string();
  return Lookup::named;
}

}  // namespace

std::string interface_display_name(REFIID iid) {
  const std::string id = innkeep::guid_to_string(iid);
  std::string name;
  Lookup found = key_name("Interface\\" + id, name);
  if (found == Lookup::no_key) {
    found = key_name("CLSID\\" + id, name);
    name = "(CLSID???) " + name;
  }
  return found == Lookup::named ? name : id;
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
