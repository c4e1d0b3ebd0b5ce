/*
 * Holds the outputs in memory until write(), which makes a temporary for each and then renames
 * them in the order they were added. A temporary's name stays in its entry until its rename
 * succeeds, so the destructor unlinks just those still waiting.
 */
#include "output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bounded_message.h"

namespace innkeep::tools {
namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw output_refused(bounded_message("cannot write " + path + ": " + why));
}

void check_writable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // Nothing at the path yet is fine, as the output will be created there.
    if (errno == ENOENT) return;
    refuse(path, std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) refuse(path, "it exists and is not a regular file");
}

// Writes `bytes` to a new file beside `path` and returns its name.
std::string write_temporary(const std::string& path, const std::string& bytes) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code error;
  if (!parent.empty()) std::filesystem::create_directories(parent, error);
  if (error) refuse(path, error.message());
  // mkstemp replaces the six X's in place, so `temporary` then holds the real name. Lying in the
  // output's own folder keeps the later rename within one file system, which rename needs.
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) refuse(path, std::strerror(errno));
  const char* at = bytes.data();
  size_t left = bytes.size();
  int failure = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped; EINTR leaves
  // `failure` at 0 and the same bytes are tried again.
  while (left > 0 && failure == 0) {
    ssize_t written = ::write(fd, at, left);
    if (written < 0 && errno != EINTR) failure = errno;
    if (written > 0) {
      at += written;
      left -= static_cast<size_t>(written);
    }
  }
  // mkstemp makes the file for its owner only; an output is as readable as any other file made.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // The umask can only be read by setting it, hence the two calls above; with 022 the file gets
  // 0644.
  if (failure == 0 && ::fchmod(fd, 0666 & ~mask) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  // The file is unlinked here because the caller never learns its name when this throws.
  if (failure != 0) {
    ::unlink(temporary.c_str());
    refuse(path, std::strerror(failure));
  }
  return temporary;
}

}  // namespace

output_files::~output_files() { remove_temporaries(); }

void output_files::add(const std::string& path, std::string bytes) {
  check_writable(path);
  outputs_.push_back({path, std::move(bytes), {}});
}

void output_files::write() {
  for (pending& output : outputs_) {
    // Checked again: the output may have changed since it was added.
    check_writable(output.path);
    output.temporary = write_temporary(output.path, output.bytes);
  }
  for (pending& output : outputs_) {
    if (::rename(output.temporary.c_str(), output.path.c_str()) != 0) refuse(output.path, std::strerror(errno));
    output.temporary.clear();
  }
}

void output_files::remove_temporaries() {
  for (const pending& output : outputs_)
    if (!output.temporary.empty()) ::unlink(output.temporary.c_str());
}

}  // namespace innkeep::tools
