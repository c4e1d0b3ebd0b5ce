#pragma once
// GUID: the 16-byte identity of interfaces, classes and type libraries, stored little-endian in
// memory so that its stored bytes are its in-memory bytes.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "types.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID layout");

typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef GUID* LPGUID;
typedef CLSID* LPCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
// Ordering by stored bytes, so GUIDs can key ordered containers the same way on every host.
inline bool operator<(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }

// Defines a named GUID constant; `inline` gives every module one definition without a separate
// source file.
#define INNKEEP_GUID(name, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
  inline constexpr GUID name = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}}

INNKEEP_GUID(GUID_NULL, 0x00000000, 0x0000, 0x0000, 0, 0, 0, 0, 0, 0, 0, 0);
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

// Registry form: 38 characters, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
// StringFromGUID2 writes it with its NUL into `text` and returns 39, or 0 when `capacity` is
// smaller than 39.
PLATFORM_C int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity);
// Allocates the registry form with CoTaskMemAlloc; the caller frees it with CoTaskMemFree.
PLATFORM_C HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
PLATFORM_C HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
// Parses the registry form (braces required, either case). A malformed text gives
// CO_E_CLASSSTRING for a class and E_INVALIDARG for an interface, and leaves *guid null.
PLATFORM_C HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
PLATFORM_C HRESULT IIDFromString(LPCOLESTR text, LPGUID iid);

namespace innkeep {
// The registry form as narrow text, for registry paths and traces.
PLATFORM_API std::string guid_to_string(REFGUID guid);
// Parses the registry form; nullopt for anything else.
PLATFORM_API std::optional<GUID> guid_from_string(std::string_view text);
}  // namespace innkeep
