#pragma once
// Reading the files a build tool compiles, includes or embeds. Only a regular file (or a link to
// one) of at most kMaxSourceSize bytes is read: a FIFO would block the tool forever, a device
// such as /dev/zero grow it without end, and a folder read as an empty source.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "bounded_message.h"

namespace innkeep::tools {

constexpr std::uintmax_t kMaxSourceSize = 64u << 20;

// Something is at the path but it is no file to read; what() is "path: reason" (a path of
// megabytes cut short, as the path names a source's text may give).
struct source_refused : std::runtime_error {
  source_refused(const std::string& path, const std::string& why)
      : std::runtime_error(bounded_message(path + ": " + why)), reason(why) {}
  std::string reason;
};

// How the compilers read their files; tests and fuzz targets give readers of their own. Returns
// the file's bytes, or nullopt when nothing is there, so that a search goes on to its next folder.
using source_reader = std::function<std::optional<std::string>(const std::string& path)>;

// The source_reader of the file system. Throws source_refused for a folder, a FIFO, a device or
// socket, a file larger than kMaxSourceSize, or one that cannot be opened or read.
std::optional<std::string> read_source(const std::string& path);

}  // namespace innkeep::tools
