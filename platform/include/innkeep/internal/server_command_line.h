#pragma once
// A class's LocalServer32 value as the program and arguments to start, split without a shell.
// Blanks (spaces and tabs) separate arguments; a double quote begins or ends a quoted part, in
// which blanks belong to the argument; inside one, two double quotes stand for one. Nothing else
// is special, so backslashes and "%" stay as written. The first argument is the program, a full
// path as registration writes it (%MODULE%), which does not quote it: so when the value does not
// begin with a quote, the longest run of its words from the start that names a program (blanks
// and all, but no quote) is the program, and only the rest is split.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "innkeep/types.h"

namespace innkeep {

// Whether `path` is a file this process may run.
PLATFORM_API bool names_program(const std::string& path);

// Nothing for a value that names no program (empty or blank) or ends inside a quoted part.
PLATFORM_API std::optional<std::vector<std::string>> split_server_command_line(
    std::string_view command, const std::function<bool(const std::string&)>& is_program = names_program);

}  // namespace innkeep
