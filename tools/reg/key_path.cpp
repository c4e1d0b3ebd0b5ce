#include "key_path.h"

#include <stdexcept>

namespace reg {
namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

KeyPath parse_key_path(std::string_view text) {
  size_t cut = text.find('\\');
  std::string_view root = text.substr(0, cut);
  std::string_view rest = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  KeyPath path;
  if (same_ignoring_case(root, "HKCR") || same_ignoring_case(root, "HKEY_CLASSES_ROOT")) {
    path.root = HKEY_CLASSES_ROOT;
    path.root_name = "HKCR";
  } else if (same_ignoring_case(root, "HKLM") || same_ignoring_case(root, "HKEY_LOCAL_MACHINE")) {
    path.root = HKEY_LOCAL_MACHINE;
    path.root_name = "HKLM";
  } else {
    throw std::invalid_argument("the key must begin with HKCR, HKEY_CLASSES_ROOT, HKLM or HKEY_LOCAL_MACHINE: " +
                                std::string(text));
  }
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  if (rest.find("\\\\") != std::string_view::npos || (!rest.empty() && rest.front() == '\\'))
    throw std::invalid_argument("the key has an empty name in its path: " + std::string(text));
  path.subkey = std::string(rest);
  return path;
}

}  // namespace reg
