/*
 * Cuts the middle out of an over-long message, moving both cuts away from the middle so that no
 * UTF-8 character is split.
 */
#include "bounded_message.h"

namespace innkeep::tools {
namespace {

constexpr size_t kKeptStart = 240;
constexpr size_t kKeptEnd = 120;

bool continues_a_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string bounded_message(std::string message) {
  if (message.size() <= kMessageLimit) return message;
  size_t start_end = kKeptStart;
  while (start_end > 0 && continues_a_character(message[start_end])) --start_end;
  // 1000 ASCII bytes keep 0 to 239 and 880 to 999, and the notice says 640 bytes.
  size_t end_start = message.size() - kKeptEnd;
  while (end_start < message.size() && continues_a_character(message[end_start])) ++end_start;
  return message.substr(0, start_end) + "[... " + std::to_string(end_start - start_end) + " bytes ...]" +
         message.substr(end_start);
}

}  // namespace innkeep::tools
