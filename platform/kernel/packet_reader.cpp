/*
 * Cuts a byte stream back into packets: feed appends whatever arrived, and next copies out one
 * whole packet, or returns nothing until enough bytes are there.
 */
#include <innkeep/packet_reader.h>

#include <innkeep/hresult.h>

namespace innkeep {

PacketError::PacketError(const std::string& what) : DecodeError(RPC_E_INVALID_DATA, what) {}

void PacketReader::feed(const void* data, size_t size) {
  // Drop what has been consumed before growing, so a long-lived stream stays small.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    // Waiting until half is consumed keeps the copying small: with 100 bytes and start_ at 60,
    // only 40 move.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  auto* bytes = static_cast<const uint8_t*>(data);
  buffer_.insert(buffer_.end(), bytes, bytes + size);
}

std::optional<std::vector<uint8_t>> PacketReader::next() {
  size_t available = pending();
  if (available < format_.header_size) return std::nullopt;
  size_t size = format_.packet_size(std::span<const uint8_t>(buffer_).subspan(start_, format_.header_size));
  // The size includes the header. A size of 0 let through would leave start_ in place and return
  // empty packets forever.
  if (size < format_.header_size) throw PacketError("a packet's header announces less than the header itself");
  if (available < size) return std::nullopt;
  auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(start_);
  std::vector<uint8_t> packet(first, first + static_cast<std::ptrdiff_t>(size));
  start_ += size;
  return packet;
}

}  // namespace innkeep
