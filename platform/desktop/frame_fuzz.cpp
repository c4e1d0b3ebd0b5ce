// Feeds arbitrary bytes to the desktop's frame decoder and message checks, as a process could.
#include <innkeep/desktop_protocol.h>

#include <cstddef>
#include <cstdint>

#include "window_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  innkeep::desktop::FrameDecoder decoder;
  // Split the input once in the middle, as a socket may deliver it in pieces.
  size_t half = size / 2;
  decoder.feed(reinterpret_cast<const char*>(data), half);
  try {
    for (int round = 0; round < 2; ++round) {
      while (auto payload = decoder.next()) {
        try {
          innkeep::desktop::parse_process_message(*payload);
        } catch (const innkeep::desktop::ProtocolError&) {
        }
      }
      if (round == 0) decoder.feed(reinterpret_cast<const char*>(data) + half, size - half);
    }
  } catch (const innkeep::desktop::FrameError&) {
  }
  return 0;
}
