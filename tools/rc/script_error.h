#pragma once
// Where something is in a resource script, and the error that names that place.
#include <stdexcept>
#include <string>

#include "bounded_message.h"

namespace innkeep::rc {

struct source_position {
  std::string file;
  int line = 1;
  int column = 1;
  std::string describe() const { return file + ":" + std::to_string(line) + ":" + std::to_string(column); }
};

// A script the compiler cannot compile; what() reads "file:line:column: error: message".
struct script_error : std::runtime_error {
  script_error(const source_position& at, const std::string& message)
      : std::runtime_error(at.describe() + ": error: " + tools::bounded_message(message)),
        position(at),
        reason(tools::bounded_message(message)) {}
  source_position position;
  std::string reason;
};

}  // namespace innkeep::rc
