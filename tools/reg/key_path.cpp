/*
 * Splits a KEY argument at its first backslash, maps the part before it to a root handle and its
 * short name, and keeps the rest as the subkey.
 */
#include "key_path.h"

#include <innkeep/case_fold.h>

#include <stdexcept>

namespace reg {

KeyPath parse_key_path(std::string_view text) {
  size_t cut = text.find('\\');
  std::string_view root = text.substr(0, cut);
  // Without a backslash cut is npos, and npos + 1 would wrap to 0 and make the root's name the
  // subkey too.
  std::string_view rest = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  KeyPath path;
  if (innkeep::equal_ignoring_case(root, "HKCR") || innkeep::equal_ignoring_case(root, "HKEY_CLASSES_ROOT")) {
    path.root = HKEY_CLASSES_ROOT;
    path.root_name = "HKCR";
  } else if (innkeep::equal_ignoring_case(root, "HKLM") || innkeep::equal_ignoring_case(root, "HKEY_LOCAL_MACHINE")) {
    path.root = HKEY_LOCAL_MACHINE;
    path.root_name = "HKLM";
  } else {
    throw std::invalid_argument("the key must begin with HKCR, HKEY_CLASSES_ROOT, HKLM or HKEY_LOCAL_MACHINE: " +
                                std::string(text));
  }
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  // In HKCR\\A the first backslash is the cut, so rest begins with a single one, which only the
  // front test catches.
  if (rest.find("\\\\") != std::string_view::npos || (!rest.empty() && rest.front() == '\\'))
    throw std::invalid_argument("the key has an empty name in its path: " + std::string(text));
  path.subkey = std::string(rest);
  return path;
}

}  // namespace reg
