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

#include <innkeep/error_info.h>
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

// Serving one call. The serving thread's own error object (an STA serves calls while it waits on
// one of its own, or in a message box) is set aside while the call runs, so that the call
// neither sees it nor carries it back, and is the thread's again when the call is done.
class PLATFORM_API served_error_object {
 public:
  served_error_object();
  ~served_error_object();
  served_error_object(const served_error_object&) = delete;
  served_error_object& operator=(const served_error_object&) = delete;

  // The reply's extensions: the error object the call left, taken from the thread, or none. It
  // travels whatever the call's result, which only the results know.
  std::vector<orpc_extension> reply_extensions();

 private:
  IErrorInfo* set_aside_;
};

// The caller's error object after one call through a proxy's channel. The reply's error object
// becomes the caller's. Without one, a failed call clears the caller's, so that a stale one never
// looks like this failure's; a call that succeeded leaves it as it was, as a call within the
// apartment does, so that a caller who asks ISupportErrorInfo between a failure and GetErrorInfo
// still finds the failure's. A call that ends unsettled (a fault, a reply that does not decode,
// a target that could not deliver) failed. A text arrives up to its first NUL, as
// ICreateErrorInfo takes it. (The remote unknown's calls, a proxy's QueryInterface, AddRef and
// Release, are the proxy manager's and leave the caller's error object alone, as those calls on
// an object of the caller's own apartment do.)
class PLATFORM_API caller_error_object {
 public:
  caller_error_object() = default;
  ~caller_error_object();
  caller_error_object(const caller_error_object&) = delete;
  caller_error_object& operator=(const caller_error_object&) = delete;

  // `results` are the reply's, which end with the call's HRESULT. Throws error_extension_error
  // for an extension that does not decode.
  void settle(const std::vector<orpc_extension>& extensions, std::span<const uint8_t> results);

 private:
  bool settled_ = false;
};

}  // namespace innkeep::com
