// Loading type libraries: from a .tlb file, from a module's TYPELIB resource 1, from the
// registry by identity and version, and the built-in stdole2.tlb.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "innkeep/case_fold.h"
#include "innkeep/codepage.h"
#include "innkeep/entry_guard.h"
#include "innkeep/module.h"
#include "innkeep/registry_key.h"
#include "innkeep/resource.h"
#include "typelib_object.h"

using namespace innkeep;
using namespace innkeep::typelib;

namespace {

constexpr char kStdoleFile[] = "stdole2.tlb";
// The array holds no terminating zero, so its size is exactly four bytes and it must be compared
// with memcmp, not as a string.
constexpr char kElfMagic[4] = {0x7F, 'E', 'L', 'F'};

// Decoding finishes before the out pointer is written, so *library keeps its earlier value if
// decode throws. The new object's one reference passes to the caller.
HRESULT from_bytes(const uint8_t* bytes, size_t size, ITypeLib** library) {
  return guarded([&]() -> HRESULT {
    *library = LibraryObject::create(decode(bytes, size));
    return S_OK;
  });
}

// The one built-in stdole2.tlb, kept for the life of the process.
HRESULT stdole(ITypeLib** library) {
  // Built on the first call, while any other thread arriving meanwhile waits. The reference from
  // create stays with this pointer for good, so each caller needs the AddRef below to have one of
  // its own to release.
  static LibraryObject* const builtin = LibraryObject::create(stdole_library());
  builtin->AddRef();
  *library = builtin;
  return S_OK;
}

// Only the last part of the path counts, in any letter case: "/opt/x/STDOLE2.TLB" matches, whether
// or not such a file exists.
bool is_stdole(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  return equal_ignoring_case(name, kStdoleFile);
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
  // The resource bytes belong to the loaded module, so it is let go only after from_bytes has
  // decoded them.
  FreeLibrary(module);
  return hr;
}

// The slash is kept: "/srv/a.tlb" gives "/srv/" and "/a.tlb" gives "/". A bare file name gives an
// empty string.
std::string directory_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A module is read through its resource section; only a .tlb file is read whole, in one read.
HRESULT from_file(const std::string& path, ITypeLib** library) {
  // With an error code passed in, a missing file makes the test below answer false instead of
  // throwing.
  std::error_code error;
  // A folder, FIFO or device is no library, and opening a FIFO would wait for a writer.
  if (!std::filesystem::is_regular_file(path, error)) return TYPE_E_CANTLOADLIBRARY;
  std::ifstream in(path, std::ios::binary);
  if (!in) return TYPE_E_CANTLOADLIBRARY;
  char magic[sizeof kElfMagic] = {};
  in.read(magic, sizeof magic);
  // A file shorter than four bytes fails the count test and goes on to be decoded as a .tlb.
  if (in.gcount() == sizeof magic && std::memcmp(magic, kElfMagic, sizeof magic) == 0)
    return from_module(path, library);
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return TYPE_E_IOERROR;
  std::vector<uint8_t> bytes;
  try {
    // The size comes from the file, so a huge one can throw bad_alloc or length_error; both are
    // reported as lack of memory.
    bytes.resize(size);
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  // Reading the magic from a file under four bytes sets the fail bit, and seekg does not move
  // while that is set.
  in.clear();
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // The count differs if the file shrank after its size was taken or if the read failed.
  if (static_cast<uintmax_t>(in.gcount()) != size) return TYPE_E_IOERROR;
  return from_bytes(bytes.data(), bytes.size(), library);
}

}  // namespace

HRESULT innkeep::load_type_library(const void* bytes, size_t size, ITypeLib** library) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!library) return E_POINTER;
    *library = nullptr;
    // A null pointer with size 0 passes on to decode as empty input; only null with a nonzero size
    // is refused here.
    if (!bytes && size) return E_INVALIDARG;
    return from_bytes(static_cast<const uint8_t*>(bytes), size, library);
  });
}

HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!pptlib) return E_POINTER;
    *pptlib = nullptr;
    if (!szFile) return E_INVALIDARG;
    std::string path = to_utf8(szFile);
    // This returns before regkind is looked at, so the built-in library is never registered from
    // here.
    if (is_stdole(path)) return stdole(pptlib);

    // Worked out before anything is loaded, so that a failure here leaves nothing to undo.
    std::u16string full, folder;
    // The registry entry is read later by processes with other current directories, so the path
    // must be absolute.
    if (regkind == REGKIND_REGISTER) {
      std::string absolute = std::filesystem::absolute(path).string();
      full = to_utf16(absolute);
      folder = to_utf16(directory_of(absolute));
    }
    HRESULT hr = from_file(path, pptlib);
    if (FAILED(hr) || regkind != REGKIND_REGISTER) return hr;
    hr = RegisterTypeLib(*pptlib, full.c_str(), folder.c_str());
    // Load and registration succeed or fail together: the caller gets no library when only the
    // second step fails.
    if (FAILED(hr)) {
      (*pptlib)->Release();
      *pptlib = nullptr;
    }
    return hr;
  });
}

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
  return LoadTypeLibEx(szFile, REGKIND_NONE, pptlib);  // guarded there
}

namespace {

// HKCR\TypeLib\{LIBID}\<major.minor> names the version in hexadecimal.
bool parse_version(const char* text, unsigned& major, unsigned& minor) {
  // The extra %c catches trailing text. "1.a" converts two fields, 1 and 10, and is accepted;
  // "1.0x" converts three and "1" only one, so both are refused.
  char end = 0;
  return std::sscanf(text, "%x.%x%c", &major, &minor, &end) == 2;
}

}  // namespace

HRESULT QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid, BSTR* lpbstrPathName) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!lpbstrPathName) return E_INVALIDARG;
    *lpbstrPathName = nullptr;
    std::string library_key = "TypeLib\\" + guid_to_string(guid);
    RegistryKey key;
    if (RegistryKey::open(HKEY_CLASSES_ROOT, library_key, KEY_READ, key) != ERROR_SUCCESS)
      return TYPE_E_LIBNOTREGISTERED;
    std::string best;
    unsigned best_minor = 0;
    // The major version must match exactly, and the highest minor not below wMin wins. Asked for
    // 2.1 with keys 2.0, 2.1 and 2.a, the loop skips 2.0, takes 2.1, then replaces it with 2.a,
    // since a is 10.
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
    if (best.empty()) return TYPE_E_LIBNOTREGISTERED;

    // From the exact locale to its primary language to neutral: 0x409 gives "409", "9" and "0".
    // The outer loop runs over these, so a closer language under win64 beats a more general one
    // under win32.
    char locale[3][16];
    std::snprintf(locale[0], sizeof(locale[0]), "%x", lcid);
    std::snprintf(locale[1], sizeof(locale[1]), "%x", lcid & 0x3FF);
    std::snprintf(locale[2], sizeof(locale[2]), "0");
    for (const char* language : locale)
      for (const char* system : {"win32", "win64"}) {
        std::string path =
            registry_text(HKEY_CLASSES_ROOT, library_key + "\\" + best + "\\" + language + "\\" + system).value_or("");
        if (!path.empty()) {
          *lpbstrPathName = make_bstr(to_utf16(path));
          return S_OK;
        }
      }
    return TYPE_E_LIBNOTREGISTERED;
  });
}

HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!pptlib) return E_POINTER;
    *pptlib = nullptr;
    // Any minor version is accepted here, and the registry is not consulted.
    if (rguid == LIBID_STDOLE && wVerMajor == 2) return stdole(pptlib);
    BSTR path = nullptr;
    if (HRESULT hr = QueryPathOfRegTypeLib(rguid, wVerMajor, wVerMinor, lcid, &path); FAILED(hr)) return hr;
    HRESULT hr = LoadTypeLib(path, pptlib);
    // The path is this function's to free, whether or not the load succeeded.
    SysFreeString(path);
    return hr;
  });
}

// Goes from interface to library to type: the Interface key names the LIBID and version,
// LoadRegTypeLib finds that library, and the type is then looked up by the same IID. An unreadable
// LIBID or version counts as an unregistered interface.
HRESULT innkeep::registered_interface_type_info(REFIID iid, ITypeInfo** info) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!info) return E_POINTER;
    *info = nullptr;
    RegistryKey key;
    if (RegistryKey::open(HKEY_CLASSES_ROOT, "Interface\\" + guid_to_string(iid) + "\\TypeLib", KEY_READ, key) !=
        ERROR_SUCCESS)
      return REGDB_E_IIDNOTREG;
    std::optional<GUID> libid = guid_from_string(key.text().value_or(""));
    if (!libid) return REGDB_E_IIDNOTREG;
    std::string version = key.text("Version").value_or("");
    unsigned major = 0, minor = 0;
    if (!parse_version(version.c_str(), major, minor)) return REGDB_E_IIDNOTREG;
    ITypeLib* library = nullptr;
    if (HRESULT hr = LoadRegTypeLib(*libid, static_cast<WORD>(major), static_cast<WORD>(minor), 0, &library);
        FAILED(hr))
      return hr;
    HRESULT hr = library->GetTypeInfoOfGuid(iid, info);
    // Only the local reference ends here; type information that was handed out keeps its library
    // alive.
    library->Release();
    return hr;
  });
}
