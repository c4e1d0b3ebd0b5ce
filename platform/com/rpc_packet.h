#pragma once
// The connection-oriented RPC packets (version 5.0) that the object exporter and its callers
// exchange: the 16-byte common header and the packet types the channel uses, encoded and
// decoded. A decoded request, response or fault body points into the bytes it was decoded from.
// Private to com: only the exporter and the channel read frames.
//
// A packet is at most 65535 bytes, the range of its fragment length; that is the bound on what
// a connection holds for one packet. A call whose arguments need more travels in several
// fragments (rpc_fragments.h).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <innkeep/byte_writer.h>
#include <innkeep/failure.h>
#include <innkeep/guid.h>
#include <innkeep/hresult.h>
#include <innkeep/packet_reader.h>

namespace innkeep::com {

// Bytes that are no packet: the peer does not speak the protocol, so the connection ends.
struct rpc_packet_error : DecodeError {
  explicit rpc_packet_error(const std::string& what) : DecodeError(RPC_S_PROTOCOL_ERROR, "RPC packet: " + what) {}
};

enum class rpc_packet_type : uint8_t {
  request = 0,
  response = 2,
  fault = 3,
  bind = 11,
  bind_ack = 12,
  bind_nak = 13,
  alter_context = 14,
  alter_context_resp = 15,
  shutdown = 17,
  co_cancel = 18,
  orphaned = 19,
};

namespace rpc_flag {
constexpr uint8_t first_fragment = 0x01;
constexpr uint8_t last_fragment = 0x02;
constexpr uint8_t pending_cancel = 0x04;
constexpr uint8_t did_not_execute = 0x20;
constexpr uint8_t object_uuid = 0x80;  // set by the encoder exactly when a request names its object
}  // namespace rpc_flag

constexpr size_t rpc_header_size = 16;
constexpr size_t rpc_max_fragment_size = 0xFFFF;

// What the common header says; the decoder has checked the version, the data representation,
// the packet type and that the authentication length is 0.
struct rpc_header {
  rpc_packet_type type;
  uint8_t flags;
  uint16_t fragment_length;
  uint32_t call_id;
};

// The first 16 bytes of a packet (more may follow; they are not looked at).
PLATFORM_API rpc_header decode_rpc_header(std::span<const uint8_t> bytes);

// For PacketReader and PacketConnection: cuts a connection's bytes where each header's fragment
// length says, refusing a header that does not decode (rpc_packet_error) as soon as its 16
// bytes are in, before the rest of its packet is kept.
PLATFORM_API extern const PacketFormat rpc_packet_format;

struct rpc_request {
  uint32_t alloc_hint = 0;
  uint16_t context_id = 0;
  uint16_t method = 0;
  std::optional<GUID> object;  // the interface pointer id being called
  std::span<const uint8_t> body;
};

struct rpc_response {
  uint32_t alloc_hint = 0;
  uint16_t context_id = 0;
  uint8_t cancel_count = 0;
  std::span<const uint8_t> body;
};

struct rpc_fault {
  uint32_t alloc_hint = 0;
  uint16_t context_id = 0;
  uint8_t cancel_count = 0;
  HRESULT status = S_OK;
};

// An interface or transfer syntax with its version (major in the low half on the wire).
struct rpc_syntax {
  GUID uuid{};
  uint16_t major = 0;
  uint16_t minor = 0;
  bool operator==(const rpc_syntax&) const = default;
};

// The NDR transfer syntax, version 2.0: the only one the platform speaks.
inline constexpr rpc_syntax ndr_syntax = {
    {0x8A885D04, 0x1CEB, 0x11C9, {0x9F, 0xE8, 0x08, 0x00, 0x2B, 0x10, 0x48, 0x60}}, 2, 0};

struct rpc_context {
  uint16_t id = 0;
  rpc_syntax abstract_syntax;
  std::vector<rpc_syntax> transfer_syntaxes;
  bool operator==(const rpc_context&) const = default;
};

// A bind or alter_context.
struct rpc_bind {
  uint16_t max_transmit = 0;
  uint16_t max_receive = 0;
  uint32_t association_group = 0;
  std::vector<rpc_context> contexts;
  bool operator==(const rpc_bind&) const = default;
};

struct rpc_bind_result {
  uint16_t result = 0;  // 0 accepted, 2 provider rejection
  uint16_t reason = 0;
  rpc_syntax transfer_syntax;
  bool operator==(const rpc_bind_result&) const = default;
};

// A bind_ack or alter_context_resp.
struct rpc_bind_ack {
  uint16_t max_transmit = 0;
  uint16_t max_receive = 0;
  uint32_t association_group = 0;
  std::string secondary_address;  // without its NUL
  std::vector<rpc_bind_result> results;
  bool operator==(const rpc_bind_ack&) const = default;
};

struct rpc_protocol_version {
  uint8_t major = 0;
  uint8_t minor = 0;
  bool operator==(const rpc_protocol_version&) const = default;
};

struct rpc_bind_nak {
  uint16_t reason = 0;
  std::vector<rpc_protocol_version> versions;
  bool operator==(const rpc_bind_nak&) const = default;
};

// shutdown, co_cancel and orphaned carry nothing past the header.
struct rpc_no_body {
  bool operator==(const rpc_no_body&) const = default;
};

using rpc_packet_body =
    std::variant<rpc_request, rpc_response, rpc_fault, rpc_bind, rpc_bind_ack, rpc_bind_nak, rpc_no_body>;

struct rpc_packet {
  rpc_packet_type type = rpc_packet_type::request;
  uint8_t flags = rpc_flag::first_fragment | rpc_flag::last_fragment;
  uint32_t call_id = 0;
  rpc_packet_body body;
};

// Exactly one packet: its fragment length must be the number of bytes given, and the body of its
// type must lie inside it, whole.
PLATFORM_API rpc_packet decode_rpc_packet(std::span<const uint8_t> bytes);
// Throws Failure (E_INVALIDARG) for a body that does not suit the type or a packet past 65535
// bytes.
PLATFORM_API std::vector<uint8_t> encode_rpc_packet(const rpc_packet& packet);
// The same packet written at the end of `out`; on a throw, `out` may hold part of it.
void append_rpc_packet(byte_writer& out, const rpc_packet& packet);

}  // namespace innkeep::com
