#pragma once
// The process's command line as one text, the form a program scans for its switches.
#include <span>
#include <string>

#include "types.h"

// The program's arguments as it was started, its path first, joined by single blanks and
// quoted as join_command_line does. The same text for the life of the process; "" when the
// arguments cannot be read.
PLATFORM_C LPSTR GetCommandLineA();

namespace innkeep {
// Joins arguments into one command line that splits back into the same arguments: an argument
// that is empty or holds a blank, a tab or a double quote is put in double quotes, a quote
// inside it is written \" and the backslashes before a quote (or before the closing quote) are
// doubled; every other argument is written as it is.
PLATFORM_API std::string join_command_line(std::span<const std::string> arguments);
}  // namespace innkeep
