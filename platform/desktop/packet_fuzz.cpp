// Feeds arbitrary bytes to the desktop's packet reader and message checks, as a process could.
// However the socket cuts the stream, the reader gives the same payloads and fails at the same
// packet; every integer a message is let through with is one the desktop holds as it was sent.
#include <innkeep/desktop_protocol.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "window_message.h"

namespace {

using nlohmann::json;

void require(bool condition) {
  if (!condition) std::abort();
}

struct decoded {
  std::vector<std::string> payloads;
  bool failed = false;
};

// The payloads of `data` fed in pieces of the sizes `piece` gives, taking out what is complete
// after each piece.
template <typename Pieces>
decoded decode(const uint8_t* data, size_t size, Pieces piece) {
  innkeep::PacketReader reader(innkeep::desktop::packet_format);
  decoded out;
  try {
    for (size_t done = 0, round = 0; done < size; ++round) {
      size_t n = std::min(piece(round), size - done);
      reader.feed(data + done, n);
      done += n;
      while (auto packet = reader.next()) out.payloads.emplace_back(innkeep::desktop::packet_payload(*packet));
    }
  } catch (const innkeep::PacketError&) {
    out.failed = true;
  }
  return out;
}

// The widest range any checked integer field has: a window handle up to 2^53, control ids down
// to -65536.
void require_held(const json& object, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number()) continue;
    if (it->is_number_unsigned())
      require(it->get<uint64_t>() <= (uint64_t{1} << 53));
    else if (it->is_number_integer())
      require(it->get<int64_t>() >= -65536);
  }
}

void check_message(const std::string& payload) {
  json message;
  try {
    message = innkeep::desktop::parse_process_message(payload);
  } catch (const innkeep::desktop::ProtocolError&) {
    return;
  }
  require(message.is_object());
  require_held(message, {"window", "control", "default", "x", "y", "cx", "cy", "style"});
  if (auto font = message.find("font"); font != message.end() && font->is_object()) require_held(*font, {"size"});
  for (const char* list : {"buttons", "controls"}) {
    auto items = message.find(list);
    if (items == message.end() || !items->is_array()) continue;
    for (const json& item : *items)
      if (item.is_object()) require_held(item, {"id", "x", "y", "cx", "cy", "style", "exstyle"});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decoded whole = decode(data, size, [&](size_t) { return size; });
  // In two halves, and in pieces of 1 to 7 bytes, as a socket may deliver it.
  decoded halves = decode(data, size, [&](size_t round) { return round == 0 ? size / 2 : size; });
  decoded small = decode(data, size, [](size_t round) { return 1 + round % 7; });
  for (const decoded* other : {&halves, &small})
    require(other->payloads == whole.payloads && other->failed == whole.failed);
  for (const std::string& payload : whole.payloads) check_message(payload);
  return 0;
}
