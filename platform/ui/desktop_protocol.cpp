/*
 * Frames desktop messages as a 32-bit length followed by the payload. The same length limits apply
 * in both directions: encode_packet checks what is sent, and packet_size checks what a received
 * header announces.
 */
#include <innkeep/desktop_protocol.h>

#include <innkeep/byte_reader.h>
#include <innkeep/byte_writer.h>

namespace innkeep::desktop {
namespace {

constexpr size_t min_packet_payload = 2;

struct PacketFault {
  static PacketError error(const byte_read_fault& fault) {
    return PacketError(std::string(fault.what) + " is cut short");
  }
};

size_t checked(size_t length) {
  if (length < min_packet_payload || length > max_packet_payload) {
    throw PacketError("a desktop packet announces " + std::to_string(length) + " bytes; packets carry " +
                      std::to_string(min_packet_payload) + " to " + std::to_string(max_packet_payload));
  }
  return length;
}

// Gives the whole packet's size, header included: an announced length of 2 yields
// packet_header_size + 2.
size_t packet_size(std::span<const uint8_t> header) {
  return packet_header_size + checked(byte_reader<PacketFault>(header).u32("a packet's length"));
}

}  // namespace

const PacketFormat packet_format{packet_header_size, packet_size};

std::vector<uint8_t> encode_packet(std::string_view payload) {
  byte_writer packet;
  // Checked before the cast narrows it; a payload outside the limits throws PacketError instead of
  // being sent.
  packet.u32(static_cast<uint32_t>(checked(payload.size())));
  packet.raw(payload.data(), payload.size());
  return std::move(packet).bytes();
}

}  // namespace innkeep::desktop
