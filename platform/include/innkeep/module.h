#pragma once
// Modules: shared libraries loaded with dlopen (RTLD_LOCAL) and programs, named by HMODULE.
#include "types.h"

typedef void (*FARPROC)();

PLATFORM_C HMODULE LoadLibraryA(LPCSTR path);
// LOAD_LIBRARY_AS_DATAFILE opens a module file for its resources only, without loading its code
// (how a program's file or a module of another build is read).
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
PLATFORM_C HMODULE LoadLibraryExA(LPCSTR path, HANDLE reserved, DWORD flags);
PLATFORM_C BOOL FreeLibrary(HMODULE module);
PLATFORM_C FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// Null names the program's own file.
PLATFORM_C HMODULE GetModuleHandleA(LPCSTR name);
PLATFORM_C DWORD GetModuleFileNameA(HMODULE module, LPSTR path, DWORD capacity);

// The handle of the module whose code contains `address`: how code learns which module it is
// compiled into (pass the address of any function or object of that module).
PLATFORM_C HMODULE ModuleHandleFromAddress(const void* address);
