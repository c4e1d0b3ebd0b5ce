#pragma once
// IClassFactory's calls between processes, in NDR after a call's ORPC header: CreateInstance
// (method 3) sends the interface asked for and answers the new object as an object reference
// behind a unique pointer (the [out, iid_is] pointer's wire form); LockServer (method 4) sends
// its flag. Every reply ends with the call's HRESULT. Private to com.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <innkeep/byte_writer.h>
#include <innkeep/failure.h>
#include <innkeep/guid.h>
#include <innkeep/hresult.h>

namespace innkeep::com {

// Arguments or results that do not decode, as any stub reports them.
struct class_factory_call_error : DecodeError {
  explicit class_factory_call_error(const std::string& what)
      : DecodeError(RPC_X_BAD_STUB_DATA, "class factory call: " + what) {}
};

namespace class_factory_method {
constexpr uint16_t create_instance = 3;
constexpr uint16_t lock_server = 4;
}  // namespace class_factory_method

struct create_instance_reply {
  std::vector<uint8_t> reference;  // empty for a null pointer
  HRESULT result = S_OK;
  bool operator==(const create_instance_reply&) const = default;
};

struct lock_server_reply {
  HRESULT result = S_OK;
  bool operator==(const lock_server_reply&) const = default;
};

// Writers append at the writer's end, aligned from its origin (the arguments' start); readers
// take the bytes from the start of `body`.
PLATFORM_API void encode_create_instance(byte_writer& out, const IID& iid);
PLATFORM_API IID decode_create_instance(std::span<const uint8_t> body);
PLATFORM_API void encode_create_instance_reply(byte_writer& out, const create_instance_reply& reply);
PLATFORM_API create_instance_reply decode_create_instance_reply(std::span<const uint8_t> body);
PLATFORM_API void encode_lock_server(byte_writer& out, bool lock);
PLATFORM_API bool decode_lock_server(std::span<const uint8_t> body);
PLATFORM_API void encode_lock_server_reply(byte_writer& out, const lock_server_reply& reply);
PLATFORM_API lock_server_reply decode_lock_server_reply(std::span<const uint8_t> body);

}  // namespace innkeep::com
