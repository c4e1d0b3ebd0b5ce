// The least a started server can do for one client: connect to the Unix socket named by its
// argument and echo what arrives until the client closes it. No platform, no libraries beyond
// the C library: the peer of a local server's start.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || std::strlen(argv[1]) >= sizeof address.sun_path) return 1;
  std::strcpy(address.sun_path, argv[1]);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  char buffer[64];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    if (::write(fd, buffer, static_cast<size_t>(got)) != got) return 1;
  }
  return 0;
}
