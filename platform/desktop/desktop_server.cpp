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
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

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

void write_url(const std::string& url) {
  std::string path = innkeep::desktop::url_path();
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
      if ((event->mask & IN_DELETE) != 0 && event->len > 0 && std::strcmp(event->name, "desktop.sock") == 0) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

int run(int ready_fd) {
  std::string run_folder = innkeep::run_path();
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
  std::string url = "http://127.0.0.1:" + std::to_string(web.port()) + "/?token=" + token;
  write_url(url);
  web.start();

  innkeep::desktop::ProcessListener processes(innkeep::desktop::socket_path(), store);
  processes.start();

  // The root going away (a test's temporary root removed) ends the server too: its socket
  // goes first. (The folder itself lingers while this process holds files in it open.)
  int watch_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch_fd >= 0) ::inotify_add_watch(watch_fd, run_folder.c_str(), IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF);
  // The log is no place for the token: it is in desktop.url, readable only by its owner.
  std::fprintf(stderr, "desktop: serving %s at http://127.0.0.1:%d/ (its token is in %s)\n",
               innkeep::root_path().c_str(), web.port(), innkeep::desktop::url_path().c_str());
  tell(ready_fd, "ready\n");

  pollfd waits[] = {{stop_fd.get(), POLLIN, 0}, {watch_fd, POLLIN, 0}};
  while (!socket_removed(watch_fd)) {
    if (::poll(waits, watch_fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    if ((waits[0].revents & POLLIN) != 0) break;
  }

  store.stop();
  processes.stop();
  ::unlink(innkeep::desktop::url_path().c_str());
  ::unlink(innkeep::desktop::socket_path().c_str());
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
