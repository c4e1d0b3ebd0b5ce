#pragma once
// Version records: a module file's VS_VERSION_INFO resource, read without loading the file, and
// the queries into it ("\\", "\\StringFileInfo\\040904B0\\CompanyName", "\\VarFileInfo\\Translation").
#include <optional>
#include <span>
#include <string_view>

#include "types.h"

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // VS_FFI_SIGNATURE
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "VS_FIXEDFILEINFO layout");

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003F;
constexpr DWORD VS_FF_DEBUG = 0x00000001;
constexpr DWORD VS_FF_PRERELEASE = 0x00000002;
constexpr DWORD VS_FF_PATCHED = 0x00000004;
constexpr DWORD VS_FF_PRIVATEBUILD = 0x00000008;
constexpr DWORD VS_FF_INFOINFERRED = 0x00000010;
constexpr DWORD VS_FF_SPECIALBUILD = 0x00000020;
constexpr DWORD VOS_UNKNOWN = 0x00000000;
constexpr DWORD VOS_NT = 0x00040000;
constexpr DWORD VOS__WINDOWS32 = 0x00000004;
constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
constexpr DWORD VFT_UNKNOWN = 0x00000000;
constexpr DWORD VFT_APP = 0x00000001;
constexpr DWORD VFT_DLL = 0x00000002;
constexpr DWORD VFT2_UNKNOWN = 0x00000000;

// The bytes GetFileVersionInfoA needs for the file's version record (resource 1 of type
// RT_VERSION); 0 with the last error set when the file has none or cannot be read. `handle`
// (may be null) is set to 0.
PLATFORM_C DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle);
// Copies the record and room for its ANSI texts into `data`; a `length` below what
// GetFileVersionInfoSizeA answered fails with ERROR_INSUFFICIENT_BUFFER and writes nothing.
PLATFORM_C BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD length, LPVOID data);
// Looks up `sub_block` in a buffer filled by GetFileVersionInfoA: "\\" gives the
// VS_FIXEDFILEINFO (length 52), "\\VarFileInfo\\Translation" the language and code-page pairs
// (length in bytes), a string entry its text as UTF-8 (length in bytes with the NUL). Keys are
// compared without regard to ASCII case. FALSE when the entry is absent or the record is
// malformed.
PLATFORM_C BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, UINT* length);

namespace innkeep {

// One node's value in a version record.
struct version_value {
  size_t offset = 0;      // of the value within the record
  size_t size = 0;        // of the value in bytes (text: its characters with the NUL, as stored)
  WORD value_length = 0;  // as stored: characters for text, bytes for binary data
  bool is_text = false;
};

// The value at `path` (keys separated by backslashes; "" or "\\" is the root) in a record of
// `record.size()` bytes; nullopt when there is no such node. Every length is checked against
// the record; malformed nodes give nullopt, never a read outside it.
PLATFORM_API std::optional<version_value> find_version_value(std::span<const BYTE> record, std::string_view path);

}  // namespace innkeep
