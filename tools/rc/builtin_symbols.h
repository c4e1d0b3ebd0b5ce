#pragma once
// The named constants a resource script may use without including anything: window, dialog and
// control styles, language ids, version-record values and the usual dialog ids.
#include <map>
#include <string>

namespace innkeep::rc {

const std::map<std::string, long long>& builtin_symbols();

}  // namespace innkeep::rc
