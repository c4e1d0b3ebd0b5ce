#pragma once
// ISupportErrorInfo's one call between processes, in NDR after a call's ORPC header:
// InterfaceSupportsErrorInfo (method 3) sends the interface asked about; its reply is the
// HRESULT alone (S_OK when the object leaves error objects for that interface). Private to com.
#include <cstdint>
#include <span>
#include <string>

#include <innkeep/byte_writer.h>
#include <innkeep/failure.h>
#include <innkeep/guid.h>
#include <innkeep/hresult.h>

namespace innkeep::com {

// Arguments or results that do not decode, as any stub reports them.
struct support_error_info_call_error : DecodeError {
  explicit support_error_info_call_error(const std::string& what)
      : DecodeError(RPC_X_BAD_STUB_DATA, "ISupportErrorInfo call: " + what) {}
};

constexpr uint16_t kInterfaceSupportsErrorInfo = 3;

// Writers append at the writer's end, aligned from its origin (the arguments' start); readers
// take the bytes from the start of `body`.
PLATFORM_API void encode_interface_supports_error_info(byte_writer& out, const IID& iid);
PLATFORM_API IID decode_interface_supports_error_info(std::span<const uint8_t> body);
PLATFORM_API void encode_interface_supports_error_info_reply(byte_writer& out, HRESULT result);
PLATFORM_API HRESULT decode_interface_supports_error_info_reply(std::span<const uint8_t> body);

}  // namespace innkeep::com
