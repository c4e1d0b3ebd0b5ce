#pragma once
// Compiles resource scripts held in memory, so each test states its files beside its checks.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "script_compiler.h"

namespace innkeep::rc::test {

using files_t = std::map<std::string, std::string>;

// Compiles /src/main.rc out of `files` (paths relative to /src); include folders are given
// relative to /src too.
inline std::vector<resource_item> compile(const files_t& files, const std::map<std::string, std::string>& defines = {},
                                          const std::vector<std::string>& include_dirs = {}) {
  file_source source;
  source.read = [&files](const std::string& path) -> std::optional<std::string> {
    const std::string prefix = "/src/";
    if (path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    // Paths arrive joined as the compiler joined them: fold "a/./b" and "a/../b".
    std::string relative = std::filesystem::path(path.substr(prefix.size())).lexically_normal().string();
    auto it = files.find(relative);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  for (const auto& d : include_dirs) source.include_dirs.push_back("/src/" + d);
  return compile_script("/src/main.rc", source, defines);
}

inline const resource_item* find(const std::vector<resource_item>& items, const resource_key& type,
                                 const resource_key& name) {
  for (const auto& i : items)
    if (i.type.matches(type) && i.name.matches(name)) return &i;
  return nullptr;
}

inline std::string text_of(const resource_item* item) {
  return item ? std::string(item->data.begin(), item->data.end()) : std::string("<missing>");
}

}  // namespace innkeep::rc::test
