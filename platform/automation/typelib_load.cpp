// Loading type libraries: from a .tlb file, from a module's TYPELIB resource 1, from the
// registry by identity and version, and the built-in stdole2.tlb.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "innkeep/codepage.h"
#include "innkeep/module.h"
#include "innkeep/registry.h"
#include "innkeep/resource.h"
#include "typelib_object.h"

using namespace innkeep;
using namespace innkeep::typelib;

namespace {

constexpr char kStdoleFile[] = "stdole2.tlb";
constexpr char kElfMagic[4] = {0x7F, 'E', 'L', 'F'};

HRESULT from_bytes(const uint8_t* bytes, size_t size, ITypeLib** library) {
  try {
    *library = LibraryObject::create(decode(bytes, size));
    return S_OK;
  } catch (const FormatError& error) {
    return error.error;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// The one built-in stdole2.tlb, kept for the life of the process.
HRESULT stdole(ITypeLib** library) {
  static LibraryObject* const builtin = LibraryObject::create(stdole_library());
  builtin->AddRef();
  *library = builtin;
  return S_OK;
}

bool is_stdole(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (name.size() != sizeof(kStdoleFile) - 1) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != kStdoleFile[i]) return false;
  return true;
}

HRESULT from_module(const std::string& path, ITypeLib** library) {
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return TYPE_E_CANTLOADLIBRARY;
  HRESULT hr = TYPE_E_CANTLOADLIBRARY;  // a module without a type library
  if (HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), "TYPELIB")) {
    const void* bytes = LockResource(LoadResource(module, resource));
    DWORD size = SizeofResource(module, resource);
    hr = bytes ? from_bytes(static_cast<const uint8_t*>(bytes), size, library) : TYPE_E_INVDATAREAD;
  }
  FreeLibrary(module);
  return hr;
}

std::string directory_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

HRESULT innkeep::load_type_library(const void* bytes, size_t size, ITypeLib** library) {
  if (!library) return E_POINTER;
  *library = nullptr;
  if (!bytes && size) return E_INVALIDARG;
  return from_bytes(static_cast<const uint8_t*>(bytes), size, library);
}

HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib) {
  if (!pptlib) return E_POINTER;
  *pptlib = nullptr;
  if (!szFile) return E_INVALIDARG;
  std::string path = to_utf8(szFile);
  if (is_stdole(path)) return stdole(pptlib);

  std::ifstream in(path, std::ios::binary);
  if (!in || std::filesystem::is_directory(path)) return TYPE_E_CANTLOADLIBRARY;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return TYPE_E_IOERROR;

  HRESULT hr = bytes.size() >= 4 && std::memcmp(bytes.data(), kElfMagic, 4) == 0
                   ? from_module(path, pptlib)
                   : from_bytes(bytes.data(), bytes.size(), pptlib);
  if (FAILED(hr) || regkind != REGKIND_REGISTER) return hr;
  std::string full = std::filesystem::absolute(path).string();
  hr = RegisterTypeLib(*pptlib, to_utf16(full).c_str(), to_utf16(directory_of(full)).c_str());
  if (FAILED(hr)) {
    (*pptlib)->Release();
    *pptlib = nullptr;
  }
  return hr;
}

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) { return LoadTypeLibEx(szFile, REGKIND_NONE, pptlib); }

namespace {

// HKCR\TypeLib\{LIBID}\<major.minor> names the version in hexadecimal.
bool parse_version(const char* text, unsigned& major, unsigned& minor) {
  char end = 0;
  return std::sscanf(text, "%x.%x%c", &major, &minor, &end) == 2;
}

std::string read_default(HKEY parent, const std::string& subkey) {
  HKEY key;
  if (RegOpenKeyExA(parent, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  DWORD size = 0, type = 0;
  std::string text;
  LONG rc = RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size);
  if (rc == ERROR_SUCCESS && type == REG_SZ) {
    text.resize(size);
    rc = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
    text.resize(rc == ERROR_SUCCESS ? strnlen(text.data(), size) : 0);
  }
  RegCloseKey(key);
  return text;
}

}  // namespace

HRESULT QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid, BSTR* lpbstrPathName) {
  if (!lpbstrPathName) return E_INVALIDARG;
  *lpbstrPathName = nullptr;
  std::string library_key = "TypeLib\\" + guid_to_string(guid);
  HKEY key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, library_key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return TYPE_E_LIBNOTREGISTERED;
  std::string best;
  unsigned best_minor = 0;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD size = sizeof(name);
    if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    unsigned major, minor;
    if (parse_version(name, major, minor) && major == wMaj && minor >= wMin && (best.empty() || minor > best_minor)) {
      best = name;
      best_minor = minor;
    }
  }
  RegCloseKey(key);
  if (best.empty()) return TYPE_E_LIBNOTREGISTERED;

  char locale[3][16];
  std::snprintf(locale[0], sizeof(locale[0]), "%x", lcid);
  std::snprintf(locale[1], sizeof(locale[1]), "%x", lcid & 0x3FF);
  std::snprintf(locale[2], sizeof(locale[2]), "0");
  for (const char* language : locale)
    for (const char* system : {"win32", "win64"}) {
      std::string path = read_default(HKEY_CLASSES_ROOT, library_key + "\\" + best + "\\" + language + "\\" + system);
      if (!path.empty()) {
        *lpbstrPathName = make_bstr(to_utf16(path));
        return S_OK;
      }
    }
  return TYPE_E_LIBNOTREGISTERED;
}

HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib) {
  if (!pptlib) return E_POINTER;
  *pptlib = nullptr;
  if (rguid == LIBID_STDOLE && wVerMajor == 2) return stdole(pptlib);
  BSTR path = nullptr;
  if (HRESULT hr = QueryPathOfRegTypeLib(rguid, wVerMajor, wVerMinor, lcid, &path); FAILED(hr)) return hr;
  HRESULT hr = LoadTypeLib(path, pptlib);
  SysFreeString(path);
  return hr;
}
