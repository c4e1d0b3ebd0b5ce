#pragma once
// The registry: keys and typed values under HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE, kept in
// root/registry.db. HKEY_LOCAL_MACHINE\SOFTWARE\Classes is the same tree as HKEY_CLASSES_ROOT.
// Names compare case-insensitively and keep their case; the default value has the empty name.
// Results are Win32 error codes (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA, ...).
// Subkeys and values enumerate in case-insensitive name order (the default value first); a
// name buffer that is too short gets ERROR_MORE_DATA and the count needed, NUL included.
// HKEY_CURRENT_USER is not kept: it answers ERROR_INVALID_HANDLE.
#include "security_attributes.h"
#include "types.h"
#include "win32_error.h"

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

PLATFORM_C LONG RegCreateKeyExA(HKEY key, LPCSTR subkey, DWORD reserved, LPSTR klass, DWORD options, REGSAM access,
                                const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
PLATFORM_C LONG RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR klass, DWORD options, REGSAM access,
                                const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
PLATFORM_C LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM access, PHKEY result);
PLATFORM_C LONG RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY result);
PLATFORM_C LONG RegCloseKey(HKEY key);
PLATFORM_C LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
PLATFORM_C LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
PLATFORM_C LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
PLATFORM_C LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
PLATFORM_C LONG RegDeleteKeyA(HKEY key, LPCSTR subkey);
PLATFORM_C LONG RegDeleteKeyW(HKEY key, LPCWSTR subkey);
PLATFORM_C LONG RegDeleteTreeA(HKEY key, LPCSTR subkey);
PLATFORM_C LONG RegDeleteTreeW(HKEY key, LPCWSTR subkey);
PLATFORM_C LONG RegDeleteValueA(HKEY key, LPCSTR name);
PLATFORM_C LONG RegDeleteValueW(HKEY key, LPCWSTR name);
PLATFORM_C LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPSTR klass,
                              LPDWORD class_size, FILETIME* last_write);
PLATFORM_C LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPWSTR klass,
                              LPDWORD class_size, FILETIME* last_write);
PLATFORM_C LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type,
                              LPBYTE data, LPDWORD data_size);
PLATFORM_C LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type,
                              LPBYTE data, LPDWORD data_size);
