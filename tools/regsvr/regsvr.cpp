// regsvr: registers or unregisters an in-process server through its own entry points, or writes
// the platform's built-in classes into the root's registry (its usage is below).
//
// Exit code 0 on success, 1 with the failing HRESULT and its text on standard error (an exit
// code has 8 bits, too few for the HRESULT itself), 2 for a usage error.
#include <innkeep/apartment.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/class_factory.h>
#include <innkeep/format_message.h>
#include <innkeep/module.h>
#include <innkeep/registry_transaction.h>
#include <innkeep/win32_error.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tool_usage.h"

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
  } else {
    // Whatever the module writes, it is kept whole or not at all, even by a module that does
    // not undo its own writes when it fails.
    innkeep::RegistryTransaction transaction;
    HRESULT hr = HRESULT_FROM_WIN32(static_cast<DWORD>(transaction.status()));
    if (SUCCEEDED(hr)) hr = entry();
    if (SUCCEEDED(hr)) hr = HRESULT_FROM_WIN32(static_cast<DWORD>(transaction.commit()));
    if (FAILED(hr)) status = report(std::string(entry_point) + " of " + full, hr);
  }
  FreeLibrary(module);
  return status;
}

constexpr innkeep::tools::tool_usage kUsage{"regsvr",
                                            "usage: regsvr FILE          calls FILE's DllRegisterServer\n"
                                            "       regsvr /u FILE       calls FILE's DllUnregisterServer\n"
                                            "       regsvr --platform    registers the platform's own classes\n"};

bool is_unregister(const std::string& arg) { return arg == "/u" || arg == "/U" || arg == "-u"; }

// A word of options: "-x", "--x" or "/x" ("/opt/x.so" is a path).
bool looks_like_option(const std::string& arg) {
  return arg.size() > 1 && (arg[0] == '-' || (arg[0] == '/' && arg.find('/', 1) == std::string::npos));
}

int run(const std::vector<std::string>& args) {
  using innkeep::tools::usage_error;
  bool unregister = !args.empty() && is_unregister(args[0]);
  std::vector<std::string> rest(args.begin() + (unregister ? 1 : 0), args.end());
  if (rest.empty()) throw usage_error(unregister ? "/u needs a FILE" : "a FILE or --platform is needed");
  if (rest.size() > 1) throw usage_error("one FILE at a time: " + rest[1]);
  const std::string& target = rest[0];
  if (target == "--platform" && unregister) throw usage_error("--platform cannot be combined with /u");
  if (target != "--platform" && looks_like_option(target)) throw usage_error("unknown option " + target);

  CoInitialize(nullptr);  // scripts may create the registrar component
  int status;
  if (target == "--platform") {
    HRESULT hr = innkeep::register_builtin_classes();
    status = FAILED(hr) ? report("registering the platform's classes", hr) : 0;
  } else {
    status = run_entry_point(target.c_str(), unregister ? "DllUnregisterServer" : "DllRegisterServer");
  }
  CoUninitialize();
  return status;
}

}  // namespace

int main(int argc, char** argv) { return innkeep::tools::run_tool(kUsage, argc, argv, run); }
