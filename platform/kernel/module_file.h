#pragma once
// A module file opened for reading its headers and sections without loading it: an open file
// descriptor that closes itself, read at offsets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "elf_sections.h"

namespace innkeep {

class module_file {
 public:
  // O_NONBLOCK: opening a FIFO or a device must not wait; only regular files are read.
  explicit module_file(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path);
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      int error = errno;
      ::close(fd_);
      throw std::system_error(error, std::generic_category(), path);
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd_);
      throw elf_format_error("not a regular file");
    }
    size_ = static_cast<uint64_t>(st.st_size);
  }
  ~module_file() { ::close(fd_); }
  module_file(const module_file&) = delete;
  module_file& operator=(const module_file&) = delete;

  uint64_t size() const { return size_; }
  bool read(uint64_t offset, void* out, size_t length) const {
    auto* p = static_cast<char*>(out);
    while (length > 0) {
      ssize_t n = ::pread(fd_, p, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<size_t>(n);
    }
    return true;
  }
  elf_reader reader() const {
    return [this](uint64_t offset, void* out, size_t length) { return read(offset, out, length); };
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

}  // namespace innkeep
