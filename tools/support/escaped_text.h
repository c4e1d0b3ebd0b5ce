#pragma once
// Text made safe for a line of a tool's output: \" \\ \n \r \t, \xHH for other control
// characters and for bytes that are not UTF-8; well-formed UTF-8 stays as it is. The registry's
// and the catalog's exports quote their texts with it.
#include <string>
#include <string_view>

namespace innkeep::tools {

std::string escaped(std::string_view text);
// The same, leaving every `kept` character as it is.
std::string escaped_except(std::string_view text, char kept);

}  // namespace innkeep::tools
