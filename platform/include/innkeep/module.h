#pragma once
// Modules: shared libraries loaded with dlopen (RTLD_LOCAL) and programs, named by HMODULE.
#include <string>

#include "types.h"

typedef void (*FARPROC)();

// Loads a shared library with RTLD_NOW | RTLD_LOCAL. A name without a folder is searched as the
// dynamic loader searches; a name without an extension gets ".so". The platform's own system
// libraries (kernel32.dll, ole32.dll, oleaut32.dll, ...) all name the platform library.
// Failure: null, with ERROR_MOD_NOT_FOUND (no such file, or a library it needs is missing),
// ERROR_BAD_EXE_FORMAT (not a loadable library) or ERROR_PROC_NOT_FOUND (a symbol it needs is
// missing) as the last error, and the loader's own words in innkeep::last_load_error().
PLATFORM_C HMODULE LoadLibraryA(LPCSTR path);
// LOAD_LIBRARY_AS_DATAFILE opens a module file for its resources only, without loading its code
// (how a program's file or a module of another build is read).
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
// A missing file opened as data fails with ERROR_FILE_NOT_FOUND, a file that is no 64-bit ELF
// module with ERROR_BAD_EXE_FORMAT.
PLATFORM_C HMODULE LoadLibraryExA(LPCSTR path, HANDLE reserved, DWORD flags);
PLATFORM_C BOOL FreeLibrary(HMODULE module);
PLATFORM_C FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// Null names the program's own file.
PLATFORM_C HMODULE GetModuleHandleA(LPCSTR name);
// The module's absolute path. Too small a buffer gets the path cut to capacity - 1 characters and
// a NUL; the result is then `capacity` and the last error ERROR_INSUFFICIENT_BUFFER.
PLATFORM_C DWORD GetModuleFileNameA(HMODULE module, LPSTR path, DWORD capacity);

// The handle of the module whose code contains `address`: how code learns which module it is
// compiled into (pass the address of any function or object of that module).
PLATFORM_C HMODULE ModuleHandleFromAddress(const void* address);

namespace innkeep {
// Why the calling thread's last failed module or resource call failed, in the loader's or the
// resource decoder's words ("" when none failed yet).
PLATFORM_API std::string last_load_error();
}  // namespace innkeep
