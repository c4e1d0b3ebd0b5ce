#include <innkeep/desktop_protocol.h>

#include <sys/socket.h>

#include <cerrno>

namespace innkeep::desktop {
namespace {

constexpr size_t header_size = 4;
constexpr size_t min_frame_payload = 2;

void check_length(size_t length) {
  if (length < min_frame_payload || length > max_frame_payload) {
    throw FrameError("a desktop frame announces " + std::to_string(length) + " bytes; frames carry " +
                     std::to_string(min_frame_payload) + " to " + std::to_string(max_frame_payload));
  }
}

}  // namespace

std::string encode_frame(std::string_view payload) {
  check_length(payload.size());
  std::string frame(header_size, '\0');
  for (size_t i = 0; i < header_size; ++i) frame[i] = static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
  frame.append(payload);
  return frame;
}

bool send_frame(int fd, std::string_view payload) {
  std::string frame = encode_frame(payload);
  size_t sent = 0;
  while (sent < frame.size()) {
    ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void FrameDecoder::feed(const char* data, size_t size) {
  // Drop what has been consumed before growing, so a long-lived stream stays small.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(data, size);
}

std::optional<std::string> FrameDecoder::next() {
  size_t available = buffer_.size() - start_;
  if (available < header_size) return std::nullopt;
  size_t length = 0;
  for (size_t i = 0; i < header_size; ++i)
    length |= static_cast<size_t>(static_cast<unsigned char>(buffer_[start_ + i])) << (8 * i);
  check_length(length);
  if (available - header_size < length) return std::nullopt;
  std::string payload = buffer_.substr(start_ + header_size, length);
  start_ += header_size + length;
  return payload;
}

}  // namespace innkeep::desktop
