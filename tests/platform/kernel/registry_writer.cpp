// A writer process for the registry's multi-process test: creates one shared key (all writers
// race for it) and adds COUNT values named PREFIX-i below it, one call each.
// Usage: registry_writer KEY PREFIX COUNT; exits 0, or 1 with the failing call on stderr.
#include <innkeep/registry.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: registry_writer KEY PREFIX COUNT\n");
    return 1;
  }
  int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, argv[1], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
      std::fprintf(stderr, "registry_writer: RegCreateKeyExA: %d\n", rc);
      return 1;
    }
    std::string name = std::string(argv[2]) + "-" + std::to_string(i);
    DWORD number = static_cast<DWORD>(i);
    rc = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
      std::fprintf(stderr, "registry_writer: RegSetValueExA: %d\n", rc);
      return 1;
    }
  }
  return 0;
}
