#pragma once
// The ORPC headers that begin a call's bodies: ORPCTHIS before a request's arguments, ORPCTHAT
// before a response's. Both end with a unique pointer to the call's extensions (the COM+
// services carry the caller's transaction and activity in one): the referent id (0 for none),
// then the count (u32) and each extension (GUID, size u32, that many bytes), every GUID aligned
// to 4 bytes from the body's start. A decoder takes the body from its start, so that alignment
// counts from there, and says where the arguments begin.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <innkeep/byte_writer.h>
#include <innkeep/failure.h>
#include <innkeep/guid.h>
#include <innkeep/hresult.h>

namespace innkeep::com {

// A header that does not decode: RPC_E_INVALID_HEADER, or RPC_E_INVALID_EXTENSION for its
// extensions.
struct orpc_header_error : DecodeError {
  orpc_header_error(HRESULT code, const std::string& what) : DecodeError(code, "ORPC header: " + what) {}
};

// Bounds a peer cannot pass: more would be a peer that wants the exporter's memory.
constexpr uint32_t orpc_max_extensions = 16;
constexpr uint32_t orpc_max_extension_size = 64 * 1024;

struct orpc_extension {
  GUID id{};
  std::vector<uint8_t> data;
  bool operator==(const orpc_extension&) const = default;
};

struct orpc_this {
  uint16_t major = 5;
  uint16_t minor = 7;
  uint32_t flags = 0;
  uint32_t reserved = 0;
  GUID causality{};  // the same for every call that one call causes
  std::vector<orpc_extension> extensions;
  bool operator==(const orpc_this&) const = default;
};

struct orpc_that {
  uint32_t flags = 0;
  std::vector<orpc_extension> extensions;
  bool operator==(const orpc_that&) const = default;
};

template <class Header>
struct orpc_decoded {
  Header header;
  size_t size;  // the arguments start here
};

// Write at the writer's end, aligned from its origin (set it to the body's start). Throws
// Failure(E_INVALIDARG) for extensions past the bounds, which no peer would take.
PLATFORM_API void encode_orpc_this(byte_writer& out, const orpc_this& header);
PLATFORM_API void encode_orpc_that(byte_writer& out, const orpc_that& header);

// A major version other than 5 is refused; a later minor version is taken as it is.
PLATFORM_API orpc_decoded<orpc_this> decode_orpc_this(std::span<const uint8_t> body);
PLATFORM_API orpc_decoded<orpc_that> decode_orpc_that(std::span<const uint8_t> body);

}  // namespace innkeep::com
