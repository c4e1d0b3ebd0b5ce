/*
 * Carries whole packets over a Unix stream socket, which itself keeps no packet borders. Sending
 * writes straight to the socket under a mutex, while received bytes pass through the packet
 * reader, which cuts them back into packets. Both receive methods share that reader without a
 * lock, so only one thread at a time may receive.
 */
#include <innkeep/packet_connection.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace innkeep {

UniqueFd connect_unix(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    throw std::system_error(ENAMETOOLONG, std::generic_category(), "the socket path is too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::system_error(errno, std::generic_category(), "socket");
  while (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot connect to " + path);
  }
  return fd;
}

PacketConnection::PacketConnection(UniqueFd fd, const PacketFormat& format) : fd_(std::move(fd)), reader_(format) {}

bool PacketConnection::send(std::span<const uint8_t> packet) {
  std::lock_guard lock(write_mutex_);
  size_t sent = 0;
  while (sent < packet.size()) {
    // The socket may take only part, so the loop goes on from sent. MSG_NOSIGNAL makes a closed
    // peer a false return instead of a SIGPIPE.
    ssize_t n = ::send(fd_.get(), packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::vector<uint8_t>> PacketConnection::receive() {
  uint8_t buffer[65536];
  for (;;) {
    if (auto packet = reader_.next()) return packet;
    ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (reader_.pending() > 0) throw PacketError("the connection ended inside a packet");
      return std::nullopt;
    }
    reader_.feed(buffer, static_cast<size_t>(got));
  }
}

PacketConnection::Arrival PacketConnection::receive_now() {
  // One recv can bring several packets, and the socket does not turn readable again for bytes
  // already taken, so a caller repeats until an Arrival has no packet.
  if (auto packet = reader_.next()) return Arrival{std::move(packet), false};
  uint8_t buffer[65536];
  for (;;) {
    ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Arrival{};
    if (got <= 0) {
      if (reader_.pending() > 0) throw PacketError("the connection ended inside a packet");
      return Arrival{std::nullopt, true};
    }
    reader_.feed(buffer, static_cast<size_t>(got));
    return Arrival{reader_.next(), false};
  }
}

// Wakes a receive blocked in another thread; the descriptor stays open.
void PacketConnection::shutdown() { ::shutdown(fd_.get(), SHUT_RDWR); }

}  // namespace innkeep
