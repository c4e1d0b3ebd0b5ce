/*
 * Opens a path, checks the type and size of what was opened, then reads it whole in chunks. A
 * missing path gives nullopt, while other failures to open or read it throw source_refused.
 */
#include "source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace innkeep::tools {
namespace {

// Called only for a mode that is not a regular file, so whatever the three tests leave is reported
// as a device.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) { throw source_refused(path, why); }

// Owns the open descriptor and closes it on every way out of read_source, the throws of refuse
// included; a copy would close it twice.
class descriptor {
 public:
  explicit descriptor(int fd) : fd_(fd) {}
  ~descriptor() { ::close(fd_); }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> read_source(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer; the type is checked on what was opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR means that something earlier in the path is not a folder, so nothing can be at the
    // path either.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    refuse(path, std::strerror(errno));
  }
  descriptor file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) refuse(path, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) refuse(path, std::string("is ") + kind_of(info.st_mode) + ", not a file to read");
  // kMaxSourceSize is 64 << 20 bytes, so shifting it back by 20 prints 64.
  const std::string too_large = "is larger than " + std::to_string(kMaxSourceSize >> 20) + " MiB";
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxSourceSize) refuse(path, too_large);
  std::string bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) refuse(path, std::strerror(errno));
    if (got == 0) return bytes;
    // The file may grow while it is read.
    if (bytes.size() + static_cast<size_t>(got) > kMaxSourceSize) refuse(path, too_large);
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace innkeep::tools
