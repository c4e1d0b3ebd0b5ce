/*
 * Keeps one record for the process, behind one mutex, of the application it hosts and of how many
 * activities are under way, from which the idle time follows. Apart from that state, it builds the
 * command line that starts an application's host and the path of that host's lock file.
 */
#include "application_host.h"

#include <innkeep/builtin_classes.h>
#include <innkeep/case_fold.h>
#include <innkeep/internal/server_application.h>
#include <innkeep/root.h>

#include <mutex>

namespace innkeep::services {
namespace {

struct Host {
  std::mutex lock;
  std::string application;  // empty: this process hosts none
  long active = 0;
  std::chrono::steady_clock::time_point idle_since = std::chrono::steady_clock::now();
};

Host& host() {
  static auto* kept = new Host;  // objects may end during static destruction
  return *kept;
}

// A quoted part of a command line, its quotes doubled.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

void host_application(const std::string& name) {
  std::lock_guard guard(host().lock);
  host().application = name;
}

bool hosted_here(std::string_view application) {
  std::lock_guard guard(host().lock);
  return !host().application.empty() && equal_ignoring_case(host().application, application);
}

void activity_began() {
  std::lock_guard guard(host().lock);
  ++host().active;
}

void activity_ended() {
  std::lock_guard guard(host().lock);
  // Only the step from 1 to 0 restarts the idle clock; an end without a beginning changes nothing.
  if (host().active > 0 && --host().active == 0) host().idle_since = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::duration idle_time() {
  std::lock_guard guard(host().lock);
  if (host().active > 0) return {};
  return std::chrono::steady_clock::now() - host().idle_since;
}

std::string host_command_line(const std::string& application) {
  std::string library = platform_library_path();
  // The slash is kept, so "/a/b.so" gives "/a/". Without a slash, npos + 1 wraps to 0 and the
  // folder is empty.
  std::string folder = library.substr(0, library.rfind('/') + 1);
  return quoted(folder + "host") + " " + quoted(application);
}

std::string host_lock_path(const std::string& application) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name;
  // Hex digits keep slashes and other special bytes out of the file name, and folding A to Z first
  // gives names that differ only in ASCII case the same lock: "Ab/" becomes "61622f".
  for (char c : application) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte - 'A' + 'a');
    name += kDigits[byte >> 4];
    name += kDigits[byte & 15];
  }
  return root_path() + "/run/hosts/" + name + ".lock";
}

}  // namespace innkeep::services
