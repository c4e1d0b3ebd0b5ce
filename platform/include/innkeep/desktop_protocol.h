#pragma once
// Packets between a process and its root's desktop server over root/run/desktop.sock: a 4-byte
// little-endian payload length, then that many bytes of UTF-8 JSON, one message per packet.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packet_reader.h"
#include "types.h"

namespace innkeep::desktop {

// A packet's payload is at least 2 bytes ("{}") and at most this many.
constexpr size_t max_packet_payload = 1 << 20;
constexpr size_t packet_header_size = 4;

// The desktop's packets, for PacketReader and PacketConnection.
PLATFORM_API extern const PacketFormat packet_format;

// Throws PacketError for a payload that no reader would accept.
PLATFORM_API std::vector<uint8_t> encode_packet(std::string_view payload);
// The payload of a packet that packet_format cut.
inline std::string_view packet_payload(std::span<const uint8_t> packet) {
  return {reinterpret_cast<const char*>(packet.data()) + packet_header_size, packet.size() - packet_header_size};
}

}  // namespace innkeep::desktop
