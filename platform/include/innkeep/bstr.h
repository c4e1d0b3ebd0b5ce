#pragma once
// BSTR: a length-prefixed UTF-16 string. The 32-bit byte length stands just before the first
// character, a NUL follows the last, and a null BSTR stands for the empty text.
#include "types.h"

PLATFORM_C BSTR SysAllocString(const OLECHAR* text);
PLATFORM_C BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// `bytes` counts bytes, not characters; the result may hold an odd byte count.
PLATFORM_C BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length);
PLATFORM_C INT SysReAllocString(BSTR* target, const OLECHAR* text);
PLATFORM_C INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
PLATFORM_C void SysFreeString(BSTR text);
PLATFORM_C UINT SysStringLen(BSTR text);
PLATFORM_C UINT SysStringByteLen(BSTR text);
