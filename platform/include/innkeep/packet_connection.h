#pragma once
// One end of a stream socket that carries whole packets: any thread may send (packets never
// interleave), one thread receives.
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "packet_reader.h"
#include "types.h"
#include "unique_fd.h"

namespace innkeep {

// A connection to the Unix-domain socket at `path`; throws std::system_error.
PLATFORM_API UniqueFd connect_unix(const std::string& path);

class PLATFORM_API PacketConnection {
 public:
  PacketConnection(UniqueFd fd, const PacketFormat& format);
  PacketConnection(const PacketConnection&) = delete;
  PacketConnection& operator=(const PacketConnection&) = delete;

  // Writes the whole packet; false once the peer has gone or the connection was shut down.
  bool send(std::span<const uint8_t> packet);
  // The next packet, header included; nothing once the peer has closed or shutdown() was called.
  // Throws PacketError for bytes the format refuses, and for a stream that ends inside a packet. Called by one thread
  // at a time.
  std::optional<std::vector<uint8_t>> receive();
  // A packet already read from the socket by an earlier receive(), without a system call: a
  // thread that polls the socket itself asks first, since the socket shows nothing for it.
  std::optional<std::vector<uint8_t>> buffered() { return reader_.next(); }
  // For poll(): readable when receive() has something or the peer has gone.
  int fd() const { return fd_.get(); }

  // What one read that does not block found: a whole packet, nothing yet, or the stream's end.
  struct Arrival {
    std::optional<std::vector<uint8_t>> packet;
    bool closed = false;
  };
  // For a thread that polls the socket among other things: takes what the socket holds now and
  // answers the next packet if it is whole. Throws PacketError as receive() does.
  Arrival receive_now();
  // Ends both directions: a send() or receive() blocked in another thread returns at once.
  void shutdown();

 private:
  const UniqueFd fd_;
  std::mutex write_mutex_;
  PacketReader reader_;
};

}  // namespace innkeep
