#pragma once
// Frames between a process and its root's desktop server over root/run/desktop.sock: a 4-byte
// little-endian payload length, then that many bytes of UTF-8 JSON, one message per frame.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "types.h"

namespace innkeep::desktop {

// A frame's payload is at least 2 bytes ("{}") and at most this many.
constexpr size_t max_frame_payload = 1 << 20;

class PLATFORM_API FrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws FrameError for a payload that no decoder would accept.
PLATFORM_API std::string encode_frame(std::string_view payload);

// Writes the whole frame of `payload` to the stream socket `fd`; false once the peer has gone.
// Writers sharing a socket hold one lock around the call so frames do not interleave.
PLATFORM_API bool send_frame(int fd, std::string_view payload);

// Cuts a byte stream into payloads. After a FrameError the stream cannot be resynchronised and
// the connection must be closed.
class PLATFORM_API FrameDecoder {
 public:
  void feed(const char* data, size_t size);
  // The next complete payload, or nothing until more bytes arrive; throws FrameError when the
  // next frame announces a length outside [2, max_frame_payload].
  std::optional<std::string> next();

 private:
  std::string buffer_;
  size_t start_ = 0;
};

}  // namespace innkeep::desktop
