// desktop-server: the root's desktop. Holds root/run/desktop.lock while it runs, serves
// processes on root/run/desktop.sock and people on 127.0.0.1, and ends on /api/stop or when
// its root's run folder is removed.
#include <innkeep/desktop.h>
#include <innkeep/root.h>
#include <innkeep/unique_fd.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "process_listener.h"
#include "tool_usage.h"
#include "web_server.h"
#include "window_store.h"

namespace {

std::string random_token() {
  std::random_device device;
  std::string token;
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token.push_back(digits[device() % 16]);
  return token;
}

void tell(int ready_fd, const char* line) {
  if (ready_fd < 0) return;
  [[maybe_unused]] ssize_t written = ::write(ready_fd, line, std::strlen(line));
  ::close(ready_fd);
}

void write_url(const std::string& path, const std::string& url) {
  std::string temporary = path + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + temporary + ": " + std::strerror(errno));
  std::string line = url + "\n";
  bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0)
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

// Reads the pending events of the run folder's watch: true when the socket or the folder went.
bool socket_removed(int watch_fd) {
  if (watch_fd < 0) return false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t got = ::read(watch_fd, buffer, sizeof buffer);
    if (got <= 0) return false;  // nonblocking: nothing more now
    for (ssize_t at = 0; at < got;) {
      auto* event = reinterpret_cast<inotify_event*>(buffer + at);
      if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) return true;
      if ((event->mask & IN_DELETE) != 0 && event->len > 0 && std::strcmp(event->name, "desktop.sock") == 0)
        return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// How often the server looks whether its socket is still its own, besides the watch (which
// may be missing: the user's inotify instances are few, and a loaded machine runs out).
constexpr int look_again_ms = 1000;

// The run folder's identity, or nothing when there is none: the root has gone.
std::optional<std::pair<dev_t, ino_t>> folder_identity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

int run(int ready_fd) {
  // A server is started for a root that is there, with its run folder; it never makes them
  // (asking for the root's paths would make them anew after they went).
  const std::string root = std::filesystem::absolute(innkeep::root_setting()).lexically_normal().string();
  auto identity = folder_identity(root + "/run");
  if (!identity) throw std::runtime_error("the root " + root + " or its run folder has gone");
  const std::string run_folder = innkeep::run_path();
  const std::string socket_path = innkeep::desktop::socket_path();
  const std::string url_path = innkeep::desktop::url_path();
  // Watched before anything is made in it, so that the root going from now on is seen; that it
  // did not go (and come back) before, the folder's identity tells.
  innkeep::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (watch && ::inotify_add_watch(watch.get(), run_folder.c_str(), IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF) < 0)
    throw std::system_error(errno, std::generic_category(), "cannot watch " + run_folder);
  if (folder_identity(run_folder) != identity)
    throw std::runtime_error("the root " + root + " went while the desktop started");

  int lock_fd = ::open(innkeep::desktop::lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) throw std::runtime_error("cannot open the desktop lock: " + std::string(std::strerror(errno)));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "desktop: a desktop already runs for %s\n", innkeep::root_path().c_str());
    tell(ready_fd, "running\n");
    return 0;
  }

  innkeep::UniqueFd stop_fd(::eventfd(0, EFD_CLOEXEC));
  if (!stop_fd) throw std::system_error(errno, std::generic_category(), "cannot make the stop event");
  auto stop = [fd = stop_fd.get()] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
  };
  // Declared in this order so that they go in the reverse one: the listener and the web server
  // end (and wait for their threads) before the store they use.
  innkeep::desktop::WindowStore store;
  std::string token = random_token();
  innkeep::desktop::WebServer web(store, token, INNKEEP_DESKTOP_WEB, stop);
  write_url(url_path, "http://127.0.0.1:" + std::to_string(web.port()) + "/?token=" + token);
  web.start();

  innkeep::desktop::ProcessListener processes(socket_path, store);
  processes.start();
  // What the watch saw so far includes the listener replacing a socket file left by a dead
  // server; whether the root went meanwhile, the socket itself tells.
  socket_removed(watch.get());
  bool root_gone = !processes.holds_socket();

  // The log is no place for the token: it is in desktop.url, readable only by its owner.
  std::fprintf(stderr, "desktop: serving %s at http://127.0.0.1:%d/ (its token is in %s)\n",
               innkeep::root_path().c_str(), web.port(), url_path.c_str());
  tell(ready_fd, "ready\n");

  pollfd waits[] = {{stop_fd.get(), POLLIN, 0}, {watch.get(), POLLIN, 0}};
  while (!root_gone) {
    ::poll(waits, watch ? 2 : 1, look_again_ms);
    if ((waits[0].revents & POLLIN) != 0) break;
    root_gone = socket_removed(watch.get()) || !processes.holds_socket();
  }
  if (root_gone) std::fprintf(stderr, "desktop: the root's run folder went\n");

  store.stop();
  processes.stop();
  ::unlink(url_path.c_str());
  if (processes.holds_socket()) ::unlink(socket_path.c_str());
  web.stop();
  std::fprintf(stderr, "desktop: stopped\n");
  return 0;
}

constexpr innkeep::tools::tool_usage kUsage{
    "desktop-server",
    "usage: desktop-server [--ready-fd N]\n"
    "Serves the root's desktop; programs start it when they first show a window (desktop start\n"
    "does too). --ready-fd: a descriptor on which it writes \"ready\" once it serves.\n"};

}  // namespace

int main(int argc, char** argv) {
  return innkeep::tools::run_tool(kUsage, argc, argv, [](const std::vector<std::string>& args) {
    int ready_fd = -1;
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] != "--ready-fd") throw innkeep::tools::usage_error("unknown argument " + args[i]);
      const std::string& number = innkeep::tools::option_value(args, i);
      char* end = nullptr;
      long fd = std::strtol(number.c_str(), &end, 10);
      if (number.empty() || *end != '\0' || fd < 0 || fd > INT_MAX)
        throw innkeep::tools::usage_error("--ready-fd needs a descriptor number, not " + number);
      ready_fd = static_cast<int>(fd);
    }
    try {
      return run(ready_fd);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "desktop: %s\n", error.what());
      tell(ready_fd, "failed\n");
      return 1;
    }
  });
}
