#include <innkeep/desktop_protocol.h>

namespace innkeep::desktop {
namespace {

constexpr size_t min_packet_payload = 2;

size_t checked(size_t length) {
  if (length < min_packet_payload || length > max_packet_payload) {
    throw PacketError("a desktop packet announces " + std::to_string(length) + " bytes; packets carry " +
                      std::to_string(min_packet_payload) + " to " + std::to_string(max_packet_payload));
  }
  return length;
}

size_t packet_size(std::span<const uint8_t> header) {
  size_t length = 0;
  for (size_t i = 0; i < packet_header_size; ++i) length |= static_cast<size_t>(header[i]) << (8 * i);
  return packet_header_size + checked(length);
}

}  // namespace

const PacketFormat packet_format{packet_header_size, packet_size};

std::vector<uint8_t> encode_packet(std::string_view payload) {
  size_t length = checked(payload.size());
  std::vector<uint8_t> packet(packet_header_size);
  for (size_t i = 0; i < packet_header_size; ++i) packet[i] = static_cast<uint8_t>((length >> (8 * i)) & 0xFF);
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

}  // namespace innkeep::desktop
