// regsvr: registers or unregisters an in-process server through its own entry points, or writes
// the platform's built-in classes into the root's registry.
//
//   regsvr FILE          calls FILE's DllRegisterServer
//   regsvr /u FILE       calls FILE's DllUnregisterServer
//   regsvr --platform    registers the platform's own classes
//
// Exit code 0 on success, 1 with the failing HRESULT and its text on standard error (an exit
// code has 8 bits, too few for the HRESULT itself), 2 for a usage error.
#include <innkeep/apartment.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/class_factory.h>
#include <innkeep/format_message.h>
#include <innkeep/module.h>
#include <innkeep/win32_error.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string message_of(HRESULT hr) {
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(hr), 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message.empty() ? "no text for this code" : message;
}

int report(const std::string& what, HRESULT hr) {
  std::fprintf(stderr, "regsvr: %s failed: 0x%08X %s\n", what.c_str(), static_cast<unsigned>(hr),
               message_of(hr).c_str());
  return 1;
}

int run_entry_point(const char* file, const char* entry_point) {
  // The module records the path it was loaded from as its own: give it the full one.
  char full[PATH_MAX];
  if (realpath(file, full) == nullptr) {
    std::fprintf(stderr, "regsvr: %s: %s\n", file, std::strerror(errno));
    return 1;
  }
  HMODULE module = LoadLibraryA(full);
  if (module == nullptr) {
    HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    std::fprintf(stderr, "regsvr: %s\n", innkeep::last_load_error().c_str());
    return report(std::string("loading ") + full, hr);
  }
  auto entry = reinterpret_cast<DllRegisterServerFunction>(GetProcAddress(module, entry_point));
  int status = 0;
  if (entry == nullptr) {
    std::fprintf(stderr, "regsvr: %s has no %s\n", full, entry_point);
    status = 1;
  } else if (HRESULT hr = entry(); FAILED(hr)) {
    status = report(std::string(entry_point) + " of " + full, hr);
  }
  FreeLibrary(module);
  return status;
}

int usage() {
  std::fprintf(stderr, "usage: regsvr [/u] FILE | regsvr --platform\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  CoInitialize(nullptr);  // scripts may create the registrar component
  int status;
  std::string first = argv[1];
  if (argc == 2 && first == "--platform") {
    HRESULT hr = innkeep::register_builtin_classes();
    status = FAILED(hr) ? report("registering the platform's classes", hr) : 0;
  } else if (argc == 2 && first != "/u" && first != "/U" && first != "-u") {
    status = run_entry_point(argv[1], "DllRegisterServer");
  } else if (argc == 3 && (first == "/u" || first == "/U" || first == "-u")) {
    status = run_entry_point(argv[2], "DllUnregisterServer");
  } else {
    status = usage();
  }
  CoUninitialize();
  return status;
}
