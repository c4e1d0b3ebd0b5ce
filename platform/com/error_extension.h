#pragma once
// The ORPCTHAT extension that carries a callee's error object back to its caller: the serving
// side puts what the call left on its thread into the reply, and the calling side makes it the
// caller's error object, so that GetErrorInfo after a call into another apartment (or process)
// reads what the callee set.
//
// Its id is the platform's own, {C4E3C184-BB90-4018-9094-89EB1BB94A9E}. Its bytes, little-endian
// and unpadded, counted from the extension data's start (version 1):
//   u32  version, 1
//   16   the error's GUID (IErrorInfo::GetGUID)
//   u32  the help context
//   the source, the description and the help file, each as a BSTR lies: a u32 byte count (even,
//   at most error_text_max_units units) and that many bytes of UTF-16 code units.
// A null text travels as an empty one and arrives as null. Another version, a text that runs past
// the bytes or past the bound, and bytes after the help file are refused.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <innkeep/failure.h>
#include <innkeep/guid.h>
#include <innkeep/hresult.h>

#include "orpc_header.h"

namespace innkeep::com {

INNKEEP_GUID(error_extension_id, 0xC4E3C184, 0xBB90, 0x4018, 0x90, 0x94, 0x89, 0xEB, 0x1B, 0xB9, 0x4A, 0x9E);

// An extension that does not decode makes its reply a bad one.
struct error_extension_error : DecodeError {
  explicit error_extension_error(const std::string& what)
      : DecodeError(RPC_E_INVALID_DATA, "error object extension: " + what) {}
};

constexpr uint32_t error_extension_version = 1;
// Three texts of this many units fit an extension's bound; no error message needs more.
constexpr size_t error_text_max_units = 8192;

// What an error object tells, as it travels.
struct error_record {
  GUID guid{};
  std::u16string source;
  std::u16string description;
  std::u16string help_file;
  DWORD help_context = 0;
  bool operator==(const error_record&) const = default;
};

// A text longer than the bound is cut at it, before a surrogate pair the cut would split.
PLATFORM_API std::vector<uint8_t> encode_error_record(const error_record& record);
PLATFORM_API error_record decode_error_record(std::span<const uint8_t> bytes);

}  // namespace innkeep::com
