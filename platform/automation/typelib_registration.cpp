// RegisterTypeLib / UnRegisterTypeLib: the standard entries under HKCR\TypeLib and, for each
// dual or oleautomation interface, HKCR\Interface naming the library and the automation
// marshaler.
#include <cstdio>
#include <string>
#include <vector>

#include "innkeep/case_fold.h"
#include "innkeep/codepage.h"
#include "innkeep/entry_guard.h"
#include "innkeep/registry_key.h"
#include "typelib_object.h"

using namespace innkeep;

namespace {

// Lowercase hex without prefix or padding: 10 gives "a" and locale 0x409 gives "409". Registration
// and removal both build key names here, so a change of format would leave keys written earlier
// unreachable.
std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", value);
  return text;
}

// Version 1.10 becomes "1.a". The same text names the version key and fills each interface's
// Version value, which UnRegisterTypeLib compares as an exact string.
std::string version_key(WORD major, WORD minor) { return hex(major) + "." + hex(minor); }

const char* system_key(SYSKIND syskind) {
  switch (syskind) {
    case SYS_WIN16: return "win16";
    case SYS_MAC: return "mac";
    case SYS_WIN64: return "win64";
    default: return "win32";
  }
}

// Creates HKCR\path and sets its value `name` (null: the default value) to `text`.
bool write(const std::string& path, const char* name, const std::string& text) {
  RegistryKey key;
  return RegistryKey::create(HKEY_CLASSES_ROOT, path, KEY_WRITE, key) == ERROR_SUCCESS &&
         key.set_text(name, text) == ERROR_SUCCESS;
}

// Takes the length from the BSTR instead of searching for a NUL. A null BSTR becomes an empty
// string, so a missing help text or name is written as an empty value.
std::string text_of(BSTR text) { return text ? to_utf8(std::u16string_view(text, SysStringLen(text))) : std::string(); }

// Gathers all the names before returning, so a caller can delete keys while walking the list
// without shifting the indexes RegEnumKeyExA counts by. A key that cannot be opened gives an empty
// list.
std::vector<std::string> subkeys(HKEY parent, const std::string& path) {
  std::vector<std::string> names;
  RegistryKey key;
  if (RegistryKey::open(parent, path, KEY_READ, key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    char name[512];
    // RegEnumKeyExA replaces the size with the length of the name it returned, so it has to be
    // reset to the whole buffer on each pass.
    DWORD size = sizeof(name);
    if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  return names;
}

// Deletes HKCR\path when it has no subkeys left.
void delete_if_empty(const std::string& path) {
  // Declared outside the block so that the key object is gone before the deletion. Only subkeys
  // are looked at: values left in the key do not keep it.
  bool empty;
  {
    RegistryKey key;
    if (RegistryKey::open(HKEY_CLASSES_ROOT, path, KEY_READ, key) != ERROR_SUCCESS) return;
    char name[512];
    DWORD size = sizeof(name);
    empty = RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS;
  }
  if (empty) RegDeleteKeyA(HKEY_CLASSES_ROOT, path.c_str());
}

}  // namespace

// Writes the library's own entries first, then those of its interfaces, and stops at the first
// failure. Entries written before the failure stay in the registry.
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!ptlib || !szFullPath) return E_INVALIDARG;
    TLIBATTR* attr = nullptr;
    if (HRESULT hr = ptlib->GetLibAttr(&attr); FAILED(hr)) return hr;
    // Everything needed from attr is copied into locals here, because the structure must not be
    // read after ReleaseTLibAttr.
    const GUID libid = attr->guid;
    const std::string version = version_key(attr->wMajorVerNum, attr->wMinorVerNum);
    const std::string library = "TypeLib\\" + guid_to_string(libid) + "\\" + version;
    const std::string locale = library + "\\" + hex(attr->lcid) + "\\" + system_key(attr->syskind);
    // Stored in decimal, unlike the hex key names, and without the bit that describes a disk
    // image.
    const std::string flags = std::to_string(attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE);
    ptlib->ReleaseTLibAttr(attr);

    BSTR help = nullptr;
    if (HRESULT hr = ptlib->GetDocumentation(-1, nullptr, &help, nullptr, nullptr); FAILED(hr)) return hr;
    bool ok = write(library, nullptr, text_of(help)) && write(locale, nullptr, to_utf8(szFullPath)) &&
              write(library + "\\FLAGS", nullptr, flags) &&
              write(library + "\\HELPDIR", nullptr, szHelpDir ? to_utf8(szHelpDir) : std::string());
    // Freed before ok is tested, so the failure return releases it too.
    SysFreeString(help);
    if (!ok) return TYPE_E_REGISTRYACCESS;

    for (UINT i = 0; i < ptlib->GetTypeInfoCount(); ++i) {
      ITypeInfo* info = nullptr;
      if (FAILED(ptlib->GetTypeInfo(i, &info))) return TYPE_E_REGISTRYACCESS;
      TYPEATTR* type = nullptr;
      BSTR name = nullptr;
      HRESULT hr = info->GetTypeAttr(&type);
      if (SUCCEEDED(hr)) hr = info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
      // A dispatch interface qualifies whatever its flags, a plain interface only with one of the
      // two. The hr test comes first because type may not be read after a failed GetTypeAttr.
      bool automation =
          SUCCEEDED(hr) &&
          (type->typekind == TKIND_DISPATCH ||
           (type->typekind == TKIND_INTERFACE && (type->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION))));
      if (automation) {
        // The TypeLib subkey's default value and its Version are the pair UnRegisterTypeLib later
        // matches to find this interface again.
        const std::string key = "Interface\\" + guid_to_string(type->guid);
        const std::string marshaler = guid_to_string(CLSID_PSOAInterface);
        if (!(write(key, nullptr, text_of(name)) && write(key + "\\ProxyStubClsid", nullptr, marshaler) &&
              write(key + "\\ProxyStubClsid32", nullptr, marshaler) &&
              write(key + "\\TypeLib", nullptr, guid_to_string(libid)) && write(key + "\\TypeLib", "Version", version)))
          hr = TYPE_E_REGISTRYACCESS;
      }
      SysFreeString(name);
      // The cleanup runs before hr is returned, and type is still null here if GetTypeAttr failed.
      if (type) info->ReleaseTypeAttr(type);
      info->Release();
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  });
}

// Works from the inside out: interfaces, system entry, locale, version, library. The outer levels
// go only once nothing else is registered beneath them.
HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind) {
  return innkeep::guarded([&]() -> HRESULT {
    const std::string libid = guid_to_string(libID);
    const std::string version = version_key(wVerMajor, wVerMinor);
    const std::string root = "TypeLib\\" + libid;
    const std::string library = root + "\\" + version;
    // Opened only to test that the version exists; the key's scope ends with this statement, ahead
    // of the deletions.
    if (RegistryKey key; RegistryKey::open(HKEY_CLASSES_ROOT, library, KEY_READ, key) != ERROR_SUCCESS)
      return TYPE_E_REGISTRYACCESS;

    // The Interface keys that name this library and version, whichever library wrote them last.
    for (const std::string& iid : subkeys(HKEY_CLASSES_ROOT, "Interface")) {
      const std::string typelib = "Interface\\" + iid + "\\TypeLib";
      if (equal_ignoring_case(registry_text(HKEY_CLASSES_ROOT, typelib).value_or(""), libid) &&
          registry_text(HKEY_CLASSES_ROOT, typelib, "Version").value_or("") == version)
        RegDeleteTreeA(HKEY_CLASSES_ROOT, ("Interface\\" + iid).c_str());
    }

    const std::string locale = library + "\\" + hex(lcid);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, (locale + "\\" + system_key(syskind)).c_str());
    // With win32 and win64 both registered under locale 409, removing win32 leaves 409 in place
    // for win64.
    delete_if_empty(locale);
    // The version goes once no locale of it is left: only FLAGS and HELPDIR remain.
    bool other_locales = false;
    for (const std::string& name : subkeys(HKEY_CLASSES_ROOT, library))
      if (!equal_ignoring_case(name, "FLAGS") && !equal_ignoring_case(name, "HELPDIR")) other_locales = true;
    if (!other_locales) RegDeleteTreeA(HKEY_CLASSES_ROOT, library.c_str());
    // Other versions of the library are subkeys of root and keep it alive.
    delete_if_empty(root);
    return S_OK;
  });
}
