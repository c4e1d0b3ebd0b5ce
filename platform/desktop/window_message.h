#pragma once
// Checking the messages a process sends about its windows before the desktop believes them.
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace innkeep::desktop {

class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses one packet's payload into an object with a known "op" and the fields that op needs,
// of the right types; throws ProtocolError saying what is wrong.
nlohmann::json parse_process_message(const std::string& payload);

}  // namespace innkeep::desktop
