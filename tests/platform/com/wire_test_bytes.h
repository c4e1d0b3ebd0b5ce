#pragma once
// What the tests of the wire forms share: bytes written as hex and the error a decoder throws.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <innkeep/failure.h>

namespace wire_test {

// "05 00 0b" or "05000b": two hex digits a byte, spaces anywhere.
inline std::vector<uint8_t> hex(std::string_view text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '\n') digits += c;
  if (digits.size() % 2 != 0) ADD_FAILURE() << "odd hex digits: " << text;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The DecodeError that `decode` throws, or nothing (a test failure) when it decodes.
inline std::optional<innkeep::DecodeError> decode_error(const std::function<void()>& decode) {
  try {
    decode();
  } catch (const innkeep::DecodeError& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace wire_test
