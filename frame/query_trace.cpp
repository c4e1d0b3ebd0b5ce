#include <frame/query_trace.h>

#include <innkeep/hresult.h>
#include <innkeep/registry_key.h>

#include <optional>

namespace frame {
namespace {

constexpr DWORD kNameBuffer = 100;

enum class Lookup { no_key, named, too_long };

// The default value of HKCR\`path` into `name`. A key that holds no text default value names the
// empty text: the key's presence, not its value, decides which lookup answers. A name is read
// into a buffer of kNameBuffer bytes, its NUL included: a longer one does not fit.
Lookup key_name(const std::string& path, std::string& name) {
  innkeep::RegistryKey key;
  if (innkeep::RegistryKey::open(HKEY_CLASSES_ROOT, path, KEY_READ, key) != ERROR_SUCCESS) return Lookup::no_key;
  std::optional<std::string> text = key.text("");
  if (text && text->size() >= kNameBuffer) return Lookup::too_long;
  name = text.value_or("");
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
