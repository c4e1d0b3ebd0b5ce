#pragma once
// FormatMessage: the text of a status code (HRESULT or Win32 error) from the system message
// table. The table is en-US; a few texts hold inserts (%1), which are never filled.
#include "types.h"

#include <cstdarg>

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

// FORMAT_MESSAGE_FROM_SYSTEM is required and the only source; other flags fail with
// ERROR_INVALID_PARAMETER. Language 0, the neutral/user default, the system default and en-US
// answer; another language fails with ERROR_RESOURCE_LANG_NOT_FOUND, a code without text with
// ERROR_MR_MID_NOT_FOUND. A text holding an insert comes back as written with
// FORMAT_MESSAGE_IGNORE_INSERTS and fails with ERROR_INVALID_PARAMETER without it.
// The result counts the characters stored, not the NUL.
// With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really a pointer to a pointer that receives
// a LocalAlloc block of at least `size` characters (NULL on failure); otherwise `size` is the
// buffer's capacity and too small a buffer fails with ERROR_INSUFFICIENT_BUFFER.
PLATFORM_C DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPSTR buffer,
                                DWORD size, va_list* arguments);
PLATFORM_C DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPWSTR buffer,
                                DWORD size, va_list* arguments);
