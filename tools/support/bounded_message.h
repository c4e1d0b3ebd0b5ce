#pragma once
// The messages of the tools quote the sources they read, and a source may hold a token of
// megabytes: a message longer than kMessageLimit keeps its start and its end, and says how much
// of the middle it left out.
#include <cstddef>
#include <string>

namespace innkeep::tools {

constexpr size_t kMessageLimit = 400;

// `message` itself when it is short enough; otherwise its first and last bytes around
// "[... N bytes ...]", cut between UTF-8 characters.
std::string bounded_message(std::string message);

}  // namespace innkeep::tools
