#pragma once
// Cutting a stream socket's bytes into the packets of a protocol whose header announces each
// packet's length (the desktop's messages, the object exporter's calls).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "failure.h"
#include "types.h"

namespace innkeep {

// Bytes that no packet of the protocol can be. After one the stream cannot be resynchronised:
// the connection must be closed.
class PLATFORM_API PacketError : public DecodeError {
 public:
  explicit PacketError(const std::string& what);
};

// A protocol's packet layout: how many bytes of header tell a packet's length, and that length.
struct PacketFormat {
  size_t header_size;
  // The whole packet's size (header included) that `header` announces; throws PacketError when
  // the protocol allows no packet of that size. The result is at least header_size.
  size_t (*packet_size)(std::span<const uint8_t> header);
};

class PLATFORM_API PacketReader {
 public:
  explicit PacketReader(const PacketFormat& format) : format_(format) {}
  void feed(const void* data, size_t size);
  // The next complete packet, header included, or nothing until more bytes arrive; throws
  // PacketError when the next header announces a size the format refuses.
  std::optional<std::vector<uint8_t>> next();
  // Bytes held that belong to no complete packet yet.
  size_t pending() const { return buffer_.size() - start_; }

 private:
  PacketFormat format_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
};

}  // namespace innkeep
