#pragma once
// Resources compiled by tools/rc into a module's own ELF section, found in a loaded module or in
// a module file on disk that is not loaded.
#include "types.h"

struct HRSRC__;
typedef HRSRC__* HRSRC;
typedef HANDLE HGLOBAL;

// An identifier that is a number rather than a name, as the platform encodes it.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)

#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_VERSION MAKEINTRESOURCEA(16)

// Null `module` means the program's own file. Types and names are MAKEINTRESOURCEA(n), "#n" or
// a name (compared without regard to ASCII case). FindResourceA, and FindResourceExA with
// language 0, take the language-neutral entry, else the en-US one, else the first. Failure:
// null with ERROR_RESOURCE_DATA_NOT_FOUND (no resource section), ERROR_RESOURCE_TYPE_NOT_FOUND,
// ERROR_RESOURCE_NAME_NOT_FOUND, ERROR_RESOURCE_LANG_NOT_FOUND, ERROR_INVALID_DATA (a malformed
// section; innkeep::last_load_error() says where) or ERROR_INVALID_HANDLE.
// The handle and the data stay valid while the module is open.
PLATFORM_C HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
PLATFORM_C HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language);
PLATFORM_C HGLOBAL LoadResource(HMODULE module, HRSRC resource);
PLATFORM_C LPVOID LockResource(HGLOBAL data);
PLATFORM_C DWORD SizeofResource(HMODULE module, HRSRC resource);
// String-table reads: the text is truncated to the buffer (with its NUL), the result is the
// number of characters copied, 0 when the string is absent. A capacity of 0 with LoadStringW
// stores a read-only pointer to the text in `buffer` and returns its length.
PLATFORM_C int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int capacity);
PLATFORM_C int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int capacity);
