#pragma once
// Code pages: conversions between UTF-16 and the byte code pages. The ANSI code page is UTF-8
// here, so CP_ACP and CP_UTF8 convert alike. Malformed input (bytes that are not UTF-8, lone
// surrogates) becomes U+FFFD unless the caller asks for an error instead.
#include "types.h"

#include <string>
#include <string_view>

typedef const CHAR* LPCCH;
typedef const WCHAR* LPCWCH;
typedef BOOL* LPBOOL;

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x00000001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// Lengths count characters of the source (-1: NUL-terminated, the NUL converted and counted);
// a capacity of 0 asks for the needed count. Failure returns 0 with the last error set:
// ERROR_INSUFFICIENT_BUFFER (nothing written), ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS,
// ERROR_NO_UNICODE_TRANSLATION (malformed input with the *_ERR_INVALID_CHARS flag).
PLATFORM_C int MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH text, int length, LPWSTR out, int capacity);
// For CP_ACP a default character replaces what cannot be converted (a lone surrogate), and
// `used_default` tells whether that happened; CP_UTF8 takes neither (ERROR_INVALID_PARAMETER).
PLATFORM_C int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH text, int length, LPSTR out, int capacity,
                                   LPCCH default_char, LPBOOL used_default);

namespace innkeep {

// The same conversions for the platform's own C++ code; embedded NULs are kept.
PLATFORM_API std::string to_utf8(std::u16string_view text);
PLATFORM_API std::u16string to_utf16(std::string_view text);

}  // namespace innkeep
