#pragma once
// Compiles a resource script: STRINGTABLE, VERSIONINFO, DIALOG/DIALOGEX, LANGUAGE and
// user-typed entries (files embedded verbatim, or inline data) into the resources they define.
#include <map>
#include <string>
#include <vector>

#include <innkeep/internal/resource_directory.h>
#include "script_lexer.h"

namespace innkeep::rc {

// Throws script_error (file:line:column) for anything it cannot compile.
std::vector<resource_item> compile_script(const std::string& path, file_source& files,
                                          const std::map<std::string, std::string>& defines = {});

}  // namespace innkeep::rc
