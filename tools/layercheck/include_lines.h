#pragma once
// The #include lines of a C++ source, as the preprocessor sees them outside comments.
#include <string>
#include <string_view>
#include <vector>

namespace layercheck {

struct include_line {
  int line = 0;      // 1-based
  std::string name;  // between the quotes or the angle brackets
  bool angled = false;
};

std::vector<include_line> include_lines(std::string_view source);

}  // namespace layercheck
