#pragma once
// The dependency file a build tool writes so that the build reruns it when an input changes.
#include <string>
#include <vector>

namespace innkeep::tools {

// A make rule: `target` depends on every file in `inputs` (made absolute), one per line, with
// the characters make treats specially escaped.
std::string depfile_rule(const std::string& target, const std::vector<std::string>& inputs);

}  // namespace innkeep::tools
