#pragma once
// What a local-server program is asked to do by its command line.
#include <string_view>

namespace frame {

enum class ServerSwitch { run, register_server, unregister_server };

// Looks at every "-" or "/" of the whole line, the program's own path included: when the rest
// of the line after one equals "UnregServer" (first) or "RegServer", ignoring case, that is the
// switch; the whole rest must match, so one trailing blank already means a plain run.
ServerSwitch scan_command_line(std::string_view line);

}  // namespace frame
