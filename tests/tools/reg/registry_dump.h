#pragma once
// What HKEY_CLASSES_ROOT holds, as `reg export HKCR` prints it (sorted, one line per key and
// per value), so tests compare the registry with an expected text; and a way to empty it.
#include <innkeep/registry.h>
#include <innkeep/registry_tree.h>

#include <export_format.h>

#include <string>

namespace innkeep::test {

// Every key and value below HKEY_CLASSES_ROOT (the root's own line left out).
inline std::string dump_classes_root() {
  RegistryTree tree;
  if (read_registry_tree(HKEY_CLASSES_ROOT, nullptr, tree) != ERROR_SUCCESS) return "<unreadable registry>";
  std::string text = reg::format_tree("HKCR", tree);
  return text.substr(text.find('\n') + 1);
}

// Empties HKEY_CLASSES_ROOT, so a test starts from a known registry.
inline void clear_classes_root() {
  for (;;) {
    char name[1024];
    DWORD size = sizeof name;
    if (RegEnumKeyExA(HKEY_CLASSES_ROOT, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (RegDeleteTreeA(HKEY_CLASSES_ROOT, name) != ERROR_SUCCESS) break;
  }
}

}  // namespace innkeep::test
