// The Reg* calls. Both forms share one implementation, templated on the character type of
// their names (char: UTF-8, char16_t: UTF-16); the store keeps names and strings in UTF-8 and
// sizes are reported in the bytes of the caller's form.
#include <innkeep/codepage.h>
#include <innkeep/entry_guard.h>
#include <innkeep/registry.h>
#include <innkeep/registry_transaction.h>
#include <innkeep/registry_tree.h>

#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "registry_handles.h"
#include "registry_store.h"
#include "registry_unicode.h"

namespace innkeep::registry {
namespace {

// Longest names, in UTF-16 units, as callers size their buffers for.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;

// Generic rights map onto the key rights they stand for.
constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kMaximumAllowed = 0x02000000;

// One per thread, so a failure in one thread never replaces the text another is about to read.
thread_local std::string failure_detail;

// Turns the access a caller asks for into the rights kept with the handle. Bits outside
// KEY_ALL_ACCESS are dropped without an error, and generic bits add their key rights: kGenericRead
// alone becomes KEY_READ. The result may be 0; such a handle can be opened but fails each
// require_rights check.
REGSAM key_rights(REGSAM access) {
  REGSAM rights = access & KEY_ALL_ACCESS;
  if (access & (kGenericRead | kGenericExecute)) rights |= KEY_READ;
  if (access & kGenericWrite) rights |= KEY_WRITE;
  if (access & (kGenericAll | kMaximumAllowed)) rights |= KEY_ALL_ACCESS;
  return rights;
}

// Every call's boundary: a failure's text stays for registry_failure_detail, a success clears it.
template <class Body>
LONG registry_call(Body&& body) {
  // Copying the text can itself run out of memory, and nothing may escape from a noexcept handler.
  // The text is then emptied, so that an older failure's text is not taken for this one's.
  auto keep_detail = [](const EscapedFailure& failure) noexcept {
    try {
      failure_detail = failure.what;
    } catch (const std::bad_alloc&) {
      failure_detail.clear();
    }
  };
  return guarded_win32(
      [&] {
        // Clearing happens whenever the body returns, even with an error code. A returned
        // ERROR_FILE_NOT_FOUND therefore leaves no text; only failures that are thrown, as by
        // fail, have one.
        LONG result = body();
        failure_detail.clear();
        return result;
      },
      ERROR_REGISTRY_IO_FAILED, keep_detail);
}

// Lets a helper end the whole call from any depth, also from inside a read or write body. It must
// run under registry_call, which keeps the exception from reaching the caller of the Reg*
// function.
[[noreturn]] void fail(LONG code, const char* why) { throw Error(code, why); }

// Null stays distinct from an empty string here; split_path and value_name are the ones that treat
// both alike.
std::optional<std::string> utf8_of(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view view(text);
  if (!valid_utf8(view)) fail(ERROR_NO_UNICODE_TRANSLATION, "a name is not well-formed UTF-8");
  return std::string(view);
}

// An unpaired surrogate has no UTF-8 form, so it is refused before the conversion rather than
// stored as some other name.
std::optional<std::string> utf8_of(const char16_t* text) {
  if (text == nullptr) return std::nullopt;
  std::u16string_view view(text);
  if (!valid_utf16(view)) fail(ERROR_NO_UNICODE_TRANSLATION, "a name is not well-formed UTF-16");
  return innkeep::to_utf8(view);
}

template <class C>
std::basic_string<C> in_form(const std::string& utf8) {
  if constexpr (std::is_same_v<C, char>)
    return utf8;
  else
    return innkeep::to_utf16(utf8);
}

// A subkey path: names separated by backslashes; one trailing backslash is allowed, empty
// names elsewhere are not. Null and "" are the key itself.
std::vector<std::string> split_path(const std::optional<std::string>& path) {
  std::vector<std::string> names;
  if (!path || path->empty()) return names;
  std::string_view rest(*path);
  // Only one backslash is taken off. "a\b\" gives a and b, but "a\\" still ends in an empty name
  // and fails, as do "\a" and a lone "\".
  if (rest.back() == '\\') rest.remove_suffix(1);
  while (true) {
    size_t cut = rest.find('\\');
    std::string_view name = rest.substr(0, cut);
    if (name.empty()) fail(ERROR_INVALID_NAME, "a key path has an empty name in it");
    // Counted in UTF-16 units so that both forms have the same limit: a character outside the
    // basic plane counts as 2, though it takes 4 bytes in UTF-8.
    if (utf16_length(name) > kMaxKeyName) fail(ERROR_INVALID_PARAMETER, "a key name is longer than 255 characters");
    names.emplace_back(name);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return names;
}

// A missing name and an empty one both mean the key's unnamed value, stored under the empty name.
std::string value_name(const std::optional<std::string>& name) {
  if (!name) return std::string();
  if (utf16_length(*name) > kMaxValueName) fail(ERROR_INVALID_PARAMETER, "a value name is too long");
  return *name;
}

bool is_string(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// String data is stored with exactly the terminators a reader expects: one NUL after a single
// string, and after a list each string's NUL and one more (a list ends at its first empty
// string). Callers that leave the terminator out get it added.
std::string terminated(DWORD type, std::string_view text) {
  // Everything from the first NUL on is dropped: "ab" and "ab\0cd" are both stored as "ab\0".
  // Without any NUL, find gives npos and substr keeps the whole text.
  if (type != REG_MULTI_SZ) return std::string(text.substr(0, text.find('\0'))) + '\0';
  std::string list;
  // For example "a\0b" becomes "a\0b\0\0", and "a\0\0b" stops at the empty string and becomes
  // "a\0\0". Empty input leaves just the closing NUL added after the loop.
  while (!text.empty()) {
    size_t cut = text.find('\0');
    std::string_view item = text.substr(0, cut);
    if (item.empty()) break;
    list.append(item).push_back('\0');
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  list.push_back('\0');
  return list;
}

// Checks a caller's value data and turns it into the form the store keeps. Binary and REG_DWORD
// data pass through byte for byte in both forms; string data ends up as UTF-8 with its terminators
// put right, so that a value written through one form can be read through the other.
template <class C>
std::string stored_data(DWORD type, const BYTE* data, DWORD size) {
  if (data == nullptr && size != 0) fail(ERROR_INVALID_PARAMETER, "value data is missing");
  // Null data with size 0 is allowed and means empty data, which for a string type still gets its
  // terminator.
  std::string_view bytes(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
  switch (type) {
    case REG_NONE:
    case REG_BINARY: return std::string(bytes);
    case REG_DWORD:
      if (size != sizeof(DWORD)) fail(ERROR_INVALID_PARAMETER, "a REG_DWORD value takes 4 bytes");
      return std::string(bytes);
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ: break;
    default: fail(ERROR_INVALID_PARAMETER, "unsupported value type");
  }
  if constexpr (std::is_same_v<C, char>) {
    return terminated(type, bytes);
  } else {
    if (size % 2 != 0) fail(ERROR_INVALID_PARAMETER, "wide string data has an odd number of bytes");
    std::u16string units(size / 2, u'\0');
    // Copied rather than read in place, because the caller's byte pointer need not be aligned for
    // char16_t.
    if (size != 0) std::memcpy(units.data(), data, size);
    if (!valid_utf16(units)) fail(ERROR_NO_UNICODE_TRANSLATION, "string data is not well-formed UTF-16");
    // Terminators are put right after the conversion, which works because in UTF-8 a zero byte
    // stands only for U+0000.
    return terminated(type, innkeep::to_utf8(units));
  }
}

// The reverse of stored_data: the bytes a caller of this form gets to see. Sizes must be taken
// from this result and not from value.data, since the two differ for wide strings: "ab\0" is 3
// bytes in the store and 6 when presented as UTF-16. The stored terminators are converted along
// with the text and counted in the size.
template <class C>
std::string presented_data(const Value& value) {
  if constexpr (std::is_same_v<C, char>) {
    return value.data;
  } else {
    if (!is_string(value.type)) return value.data;
    std::u16string units = innkeep::to_utf16(value.data);
    return std::string(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(char16_t));
  }
}

// The usual size protocol: no buffer asks the size, a short one gets ERROR_MORE_DATA and the
// size needed, and the buffer is written only when everything fits.
LONG deliver(const std::string& bytes, LPBYTE data, LPDWORD size) {
  // The callers have already refused a buffer without a size, so here the caller wants neither the
  // data nor its length.
  if (size == nullptr) return ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(bytes.size());
  // With 6 bytes needed and *size at 4, *size becomes 6 and the buffer stays untouched. A null
  // buffer skips this branch and gets the size with ERROR_SUCCESS.
  if (data != nullptr && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr && needed != 0) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

// A name into a buffer counted in characters; on success the count excludes the NUL, when
// short it becomes the count needed including the NUL.
template <class C>
LONG deliver_name(const std::basic_string<C>& name, C* buffer, LPDWORD count) {
  // "Software" needs 9. A count of 8 is raised to 9 with ERROR_MORE_DATA; a count of 9 receives
  // the name and comes back as 8. Counts are in units of C, so a non-ASCII name can need more in
  // the char form than in the wide one.
  DWORD needed = static_cast<DWORD>(name.size() + 1);
  if (*count < needed) {
    *count = needed;
    return ERROR_MORE_DATA;
  }
  std::memcpy(buffer, name.c_str(), needed * sizeof(C));
  *count = needed - 1;
  return ERROR_SUCCESS;
}

// One shared bit is enough: passing kMayDelete asks for either of its two rights, not for both.
void require_rights(const OpenKey& key, REGSAM any_of) {
  if ((key.access & any_of) == 0) fail(ERROR_ACCESS_DENIED, "the key was not opened for this");
}

// The key behind an open handle, checked to still exist in this connection's registry.
KeyId live_key(Transaction& tx, const OpenKey& key) {
  // Handles made by create_key and open_key carry the epoch of the registry they were found in,
  // because a key id means something only there. An epoch of 0 skips this comparison, but the key
  // must still exist.
  if (key.epoch != 0 && key.epoch != tx.epoch()) fail(ERROR_INVALID_HANDLE, "the key belongs to another registry");
  tx.require(key.key);
  return key.key;
}

// Deleting below a key needs a handle that may change what is below it.
constexpr REGSAM kMayDelete = DELETE | KEY_CREATE_SUB_KEY;

// Opens the key at a path below an open key, or creates it when it is missing. The new handle's
// rights come from access alone, not from the parent's. It is added only after the write has
// finished, so a failed write leaves no handle behind and *result null.
template <class C>
LONG create_key(HKEY key, const C* subkey, DWORD reserved, DWORD options, REGSAM access, PHKEY result,
                LPDWORD disposition) {
  return registry_call([&] {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // Checked after *result is set to null, so that a refused call does not leave an old handle in
    // the caller's variable.
    if (reserved != 0 || options != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
    OpenKey parent = lookup(key);
    std::vector<std::string> path = split_path(utf8_of(subkey));
    OpenKey opened{0, key_rights(access), 0};
    bool created = false;
    write([&](Transaction& tx) {
      KeyId base = live_key(tx, parent);
      std::optional<KeyId> existing = tx.find(base, path);
      if (existing) {
        opened.key = *existing;  // opening what exists needs no right on the parent
      } else {
        // Throws before anything is created, so a parent without this right can still open
        // existing keys but cannot add new ones.
        require_rights(parent, KEY_CREATE_SUB_KEY);
        opened.key = tx.create(base, path, created);
      }
      opened.epoch = tx.epoch();
    });
    *result = add_handle(opened);
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

// Needs no right on the parent handle, which only has to be live. The id and the epoch are taken
// in the same read, so they belong together in the new handle. A null or empty subkey opens a
// second handle to the same key, possibly with other rights.
template <class C>
LONG open_key(HKEY key, const C* subkey, DWORD options, REGSAM access, PHKEY result) {
  return registry_call([&] {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (options != 0) return ERROR_INVALID_PARAMETER;
    OpenKey parent = lookup(key);
    std::vector<std::string> path = split_path(utf8_of(subkey));
    std::optional<KeyId> found;
    uint64_t epoch = 0;
    read([&](Transaction& tx) {
      found = tx.find(live_key(tx, parent), path);
      epoch = tx.epoch();
    });
    if (!found) return ERROR_FILE_NOT_FOUND;
    *result = add_handle(OpenKey{*found, key_rights(access), epoch});
    return ERROR_SUCCESS;
  });
}

// The rights, the name and the data are all checked and converted before the write begins, so bad
// input never starts one. Only the handle's liveness has to be checked inside it.
template <class C>
LONG set_value(HKEY key, const C* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  return registry_call([&] {
    if (reserved != 0) return ERROR_INVALID_PARAMETER;
    OpenKey opened = lookup(key);
    require_rights(opened, KEY_SET_VALUE);
    std::string value = value_name(utf8_of(name));
    std::string stored = stored_data<C>(type, data, size);
    write([&](Transaction& tx) { tx.set_value(live_key(tx, opened), value, type, stored); });
    return ERROR_SUCCESS;
  });
}

template <class C>
LONG query_value(HKEY key, const C* name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  return registry_call([&] {
    // The reserved pointer must itself be null; what it points to is not looked at. A buffer
    // without a size is refused because its length would be unknown.
    if (reserved != nullptr || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
    OpenKey opened = lookup(key);
    require_rights(opened, KEY_QUERY_VALUE);
    std::string value_name_utf8 = value_name(utf8_of(name));
    std::optional<Value> value;
    read([&](Transaction& tx) { value = tx.value(live_key(tx, opened), value_name_utf8); });
    if (!value) return ERROR_FILE_NOT_FOUND;
    // Set before the data is delivered, so a caller that gets ERROR_MORE_DATA or only asks for the
    // size learns the type as well.
    if (type != nullptr) *type = value->type;
    return deliver(presented_data<C>(*value), data, size);
  });
}

template <class C>
LONG delete_key(HKEY key, const C* subkey) {
  return registry_call([&] {
    if (subkey == nullptr) return ERROR_INVALID_PARAMETER;
    OpenKey parent = lookup(key);
    std::vector<std::string> path = split_path(utf8_of(subkey));
    // An empty path names the opened key itself, so the right to change what is below it does not
    // count and DELETE is required. For a path such as "a\b" either right will do.
    require_rights(parent, path.empty() ? DELETE : kMayDelete);
    LONG result = ERROR_SUCCESS;
    write([&](Transaction& tx) {
      std::optional<KeyId> target = tx.find(live_key(tx, parent), path);
      // Both refusals are returned and not thrown, so the write ends normally without a change and
      // no failure text is kept.
      if (!target) {
        result = ERROR_FILE_NOT_FOUND;
      } else if (tx.has_subkeys(*target)) {
        result = ERROR_ACCESS_DENIED;  // only a key without subkeys may be deleted this way
      } else {
        // The second argument tells whether to keep the key and only empty it. Here the key itself
        // has to go, and it is known to have no subkeys.
        tx.delete_tree(*target, false);
      }
    });
    return result;
  });
}

// Unlike delete_key, this accepts a null subkey and removes subkeys too. The null test below looks
// at the caller's pointer, because split_path has already made null and "" the same empty path.
template <class C>
LONG delete_tree(HKEY key, const C* subkey) {
  return registry_call([&] {
    OpenKey parent = lookup(key);
    std::vector<std::string> path = split_path(utf8_of(subkey));
    require_rights(parent, kMayDelete);
    LONG result = ERROR_SUCCESS;
    write([&](Transaction& tx) {
      std::optional<KeyId> target = tx.find(live_key(tx, parent), path);
      if (!target)
        result = ERROR_FILE_NOT_FOUND;
      else
        tx.delete_tree(*target, subkey == nullptr);  // no subkey: empty the key, keep it
    });
    return result;
  });
}

template <class C>
LONG delete_value(HKEY key, const C* name) {
  return registry_call([&] {
    OpenKey opened = lookup(key);
    require_rights(opened, KEY_SET_VALUE);
    std::string value = value_name(utf8_of(name));
    bool deleted = false;
    // The outcome is carried out of the body in deleted, so a missing value ends the write
    // normally and becomes ERROR_FILE_NOT_FOUND afterwards.
    write([&](Transaction& tx) { deleted = tx.delete_value(live_key(tx, opened), value); });
    return deleted ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

// Callers count index up from 0 until ERROR_NO_MORE_ITEMS. Each call is a read of its own, so
// changes between calls can shift what an index means. *name_size is overwritten each time and
// must be set to the buffer's size again before the next call: left at 8 after "Software", it
// would be too small for another name of 8 letters.
template <class C>
LONG enum_key(HKEY key, DWORD index, C* name, LPDWORD name_size, LPDWORD reserved, C* klass, LPDWORD class_size,
              FILETIME* last_write) {
  return registry_call([&] {
    if (name == nullptr || name_size == nullptr || reserved != nullptr || (klass != nullptr && class_size == nullptr))
      return ERROR_INVALID_PARAMETER;
    OpenKey opened = lookup(key);
    require_rights(opened, KEY_ENUMERATE_SUB_KEYS);
    std::optional<Subkey> subkey;
    read([&](Transaction& tx) { subkey = tx.subkey_at(live_key(tx, opened), index); });
    if (!subkey) return ERROR_NO_MORE_ITEMS;
    // Even an empty class needs room for its NUL. Testing this before the name is delivered means
    // that a short class buffer leaves the name and its count untouched.
    if (klass != nullptr && *class_size < 1) {
      *class_size = 1;
      return ERROR_MORE_DATA;
    }
    LONG result = deliver_name(in_form<C>(subkey->name), name, name_size);
    if (result != ERROR_SUCCESS) return result;
    // Keys have no class here: report an empty one.
    if (klass != nullptr) klass[0] = 0;
    if (class_size != nullptr) *class_size = 0;
    if (last_write != nullptr) {
      // The 64-bit time is split into its low and high 32 bits, as FILETIME holds it.
      last_write->dwLowDateTime = static_cast<DWORD>(subkey->written);
      last_write->dwHighDateTime = static_cast<DWORD>(subkey->written >> 32);
    }
    return ERROR_SUCCESS;
  });
}

template <class C>
LONG enum_value(HKEY key, DWORD index, C* name, LPDWORD name_size, LPDWORD reserved, LPDWORD type, LPBYTE data,
                LPDWORD data_size) {
  return registry_call([&] {
    if (name == nullptr || name_size == nullptr || reserved != nullptr || (data != nullptr && data_size == nullptr))
      return ERROR_INVALID_PARAMETER;
    OpenKey opened = lookup(key);
    require_rights(opened, KEY_QUERY_VALUE);
    std::optional<Value> value;
    read([&](Transaction& tx) { value = tx.value_at(live_key(tx, opened), index); });
    if (!value) return ERROR_NO_MORE_ITEMS;
    if (type != nullptr) *type = value->type;
    // Converted before the name is delivered, because its size is reported even when the name does
    // not fit.
    std::string bytes = presented_data<C>(*value);
    LONG result = deliver_name(in_form<C>(value->name), name, name_size);
    if (result != ERROR_SUCCESS) {
      // Gives the caller both sizes at once, so that one retry with larger buffers can be enough.
      if (data_size != nullptr) *data_size = static_cast<DWORD>(bytes.size());
      return result;
    }
    // By now the name is written and its count excludes the NUL. If the data is too long the
    // result is ERROR_MORE_DATA all the same, and a retry has to set *name_size again.
    return deliver(bytes, data, data_size);
  });
}

// Far deeper than any registry is written; deeper means the file's parents form a loop.
constexpr int kMaxDepth = 4096;

// Fills tree from key downwards. depth is how many more levels have their contents read, while
// level counts the levels already entered. Both are needed: for a whole subtree depth starts at
// the largest int and would not stop a loop of parents before the stack ran out.
void read_tree(Transaction& tx, KeyId key, const std::string& path, RegistryTree& tree, int depth, int level = 0) {
  if (level > kMaxDepth)
    fail(ERROR_REGISTRY_CORRUPT, "keys nest deeper than 4096 levels: the registry file is damaged");
  tree.path = path;
  // A node past the last level keeps its path but has no values or subkeys. Starting with depth 0
  // thus gives the key's own values and the bare paths of its direct subkeys.
  if (depth < 0) return;
  for (Value& value : tx.values(key)) tree.values.push_back(RegistryValue{value.name, value.type, value.data});
  for (const Subkey& subkey : tx.subkeys(key)) {
    // The reference stays valid during the recursion, which adds only to the child's own lists;
    // this list grows again only after the call has returned.
    RegistryTree& child = tree.subkeys.emplace_back();
    read_tree(tx, subkey.id, path.empty() ? subkey.name : path + "\\" + subkey.name, child, depth - 1, level + 1);
  }
}

}  // namespace
}  // namespace innkeep::registry

using namespace innkeep::registry;

// The class and the security attributes are accepted and ignored. Here and in the pairs below, the
// pointer type of the name picks the char or the char16_t form of the template.
LONG RegCreateKeyExA(HKEY key, LPCSTR subkey, DWORD reserved, LPSTR, DWORD options, REGSAM access,
                     const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
  return create_key(key, subkey, reserved, options, access, result, disposition);
}
LONG RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR, DWORD options, REGSAM access,
                     const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
  return create_key(key, subkey, reserved, options, access, result, disposition);
}
LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM access, PHKEY result) {
  return open_key(key, subkey, options, access, result);
}
LONG RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY result) {
  return open_key(key, subkey, options, access, result);
}
LONG RegCloseKey(HKEY key) {
  return registry_call([&] {
    // The predefined roots are not closed: the call succeeds and they stay usable.
    if (key == HKEY_CLASSES_ROOT || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    return close_handle(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  });
}
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  return set_value(key, name, reserved, type, data, size);
}
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  return set_value(key, name, reserved, type, data, size);
}
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  return query_value(key, name, reserved, type, data, size);
}
LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  return query_value(key, name, reserved, type, data, size);
}
LONG RegDeleteKeyA(HKEY key, LPCSTR subkey) { return delete_key(key, subkey); }
LONG RegDeleteKeyW(HKEY key, LPCWSTR subkey) { return delete_key(key, subkey); }
LONG RegDeleteTreeA(HKEY key, LPCSTR subkey) { return delete_tree(key, subkey); }
LONG RegDeleteTreeW(HKEY key, LPCWSTR subkey) { return delete_tree(key, subkey); }
LONG RegDeleteValueA(HKEY key, LPCSTR name) { return delete_value(key, name); }
LONG RegDeleteValueW(HKEY key, LPCWSTR name) { return delete_value(key, name); }
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPSTR klass,
                   LPDWORD class_size, FILETIME* last_write) {
  return enum_key(key, index, name, name_size, reserved, klass, class_size, last_write);
}
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPWSTR klass,
                   LPDWORD class_size, FILETIME* last_write) {
  return enum_key(key, index, name, name_size, reserved, klass, class_size, last_write);
}
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type, LPBYTE data,
                   LPDWORD data_size) {
  return enum_value(key, index, name, name_size, reserved, type, data, data_size);
}
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type, LPBYTE data,
                   LPDWORD data_size) {
  return enum_value(key, index, name, name_size, reserved, type, data, data_size);
}

namespace innkeep {

// Reads a key and its direct subkeys' paths, or the whole subtree, within one read. The rights are
// checked once, on the opened handle, and cover everything below it. If the subkey is missing,
// tree is left empty.
LONG read_registry_tree(HKEY key, const char* subkey, RegistryTree& tree, bool whole_subtree) {
  return registry_call([&] {
    OpenKey opened = lookup(key);
    require_rights(opened, KEY_QUERY_VALUE);
    std::vector<std::string> path = split_path(utf8_of(subkey));
    LONG result = ERROR_SUCCESS;
    tree = RegistryTree{};
    read([&](Transaction& tx) {
      tree = RegistryTree{};  // the body may run a second time
      KeyId at = live_key(tx, opened);
      std::string stored_path;
      // Goes down one name at a time, rather than finding the whole path at once, to collect each
      // key's name as the store has it. The paths in tree then show the stored spelling and not
      // the caller's.
      for (const std::string& name : path) {
        std::optional<KeyId> next = tx.find(at, {name});
        if (!next) {
          result = ERROR_FILE_NOT_FOUND;
          return;
        }
        at = *next;
        stored_path += (stored_path.empty() ? "" : "\\") + tx.name(at);
      }
      // Depth counts the levels below the key whose contents are read.
      read_tree(tx, at, stored_path, tree, whole_subtree ? std::numeric_limits<int>::max() : 0);
    });
    return result;
  });
}

// Does not throw when the start fails: the code is kept in status_, and ended_ is set so that
// neither commit nor the destructor ends a transaction that never began. ended_ is computed from
// status_, so status_ has to be declared first in the class.
RegistryTransaction::RegistryTransaction()
    : status_(registry_call([] {
        begin_thread_transaction();
        return ERROR_SUCCESS;
      })),
      ended_(status_ != ERROR_SUCCESS) {}

RegistryTransaction::~RegistryTransaction() {
  // A rollback cannot fail, and leaves the reason of the failure that led to it in place.
  if (!ended_) end_thread_transaction(false);
}

LONG RegistryTransaction::commit() {
  // After a failed start, commit repeats that error; a second commit gets ERROR_INVALID_HANDLE.
  if (ended_) return status_ != ERROR_SUCCESS ? status_ : ERROR_INVALID_HANDLE;
  // Set before the attempt, so that a commit that fails is not followed by a rollback from the
  // destructor.
  ended_ = true;
  return registry_call([] {
    end_thread_transaction(true);
    return ERROR_SUCCESS;
  });
}

// Compares the folded forms, so names that differ only in what fold_name removes count as equal.
bool registry_names_equal(std::string_view a, std::string_view b) { return fold_name(a) == fold_name(b); }

// Speaks of the calling thread's last call only. Read it before the next Reg* call on that thread,
// which clears or replaces the text.
std::string registry_failure_detail() { return failure_detail; }

}  // namespace innkeep
