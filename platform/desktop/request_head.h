#pragma once
// The head of an HTTP/1.x request as the desktop's gate reads it off a connection, before any
// worker is given the request: bytes from anyone on this machine, so every part is checked.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "request_guard.h"

namespace innkeep::desktop {

// The most a head may hold; a longer one is refused unread.
constexpr size_t max_head_size = 16 * 1024;

class HeadError : public std::runtime_error {
 public:
  HeadError(int http_status, const std::string& what) : std::runtime_error(what), status(http_status) {}
  int status;
};

struct ParsedHead {
  std::string method, target;
  // Names as sent; compare them without case.
  std::vector<std::pair<std::string, std::string>> fields;
};

// Where the head in `bytes` ends (just past its blank line), or nothing while it is not all in.
std::optional<size_t> head_end(std::string_view bytes);
// Parses a whole head (through its blank line); throws HeadError.
ParsedHead parse_head(std::string_view head);
// What the guard looks at. A field the guard reads that is sent twice is refused (HeadError):
// two Hosts or two Origins would let the guard and the handler read different ones.
RequestHead guarded_parts(const ParsedHead& head);

}  // namespace innkeep::desktop
