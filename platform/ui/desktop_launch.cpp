// Finding or starting the root's desktop server.
#include <innkeep/desktop.h>
#include <innkeep/packet_connection.h>
#include <innkeep/root.h>
#include <innkeep/unique_fd.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace innkeep::desktop {
namespace {

// How long a starting server may take to say it is ready: generous, a loaded machine is slow.
constexpr int ready_timeout_ms = 60000;

std::string server_program() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&start), &info) == 0 || info.dli_fname == nullptr)
    throw std::runtime_error("cannot find the platform library's folder to start the desktop server");
  auto program = std::filesystem::path(info.dli_fname).parent_path() / "desktop-server";
  if (::access(program.c_str(), X_OK) != 0)
    throw std::runtime_error("the desktop server " + program.string() + " is missing or not executable");
  return program.string();
}

bool server_answers() {
  try {
    connect_unix(socket_path());
    return true;
  } catch (const std::system_error& error) {
    if (error.code().value() == ENAMETOOLONG) throw std::runtime_error(error.what());
    return false;
  }
}

// Starts the server detached from this process (its own session, reaped by init), and waits
// for the line it writes to `ready` once it listens.
void spawn_server() {
  std::string program = server_program();
  std::string log = run_path() + "/desktop.log";
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("cannot start the desktop: ") + std::strerror(errno));
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  const char* argv[] = {program.c_str(), "--ready-fd", "3", nullptr};

  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error(std::string("cannot start the desktop: ") + std::strerror(errno));
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    int null_fd = ::open("/dev/null", O_RDONLY);
    int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(null_fd, 0);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    ::dup2(write_end.get(), 3);
    ::fcntl(3, F_SETFD, 0);  // dup2 onto itself keeps close-on-exec
    ::close_range(4, ~0U, 0);
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  write_end.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  std::string said;
  pollfd entry{read_end.get(), POLLIN, 0};
  for (;;) {
    int ready = ::poll(&entry, 1, ready_timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) throw std::runtime_error("the desktop server did not get ready; see " + log);
    char buffer[64];
    ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    said.append(buffer, static_cast<size_t>(got));
    if (said.find('\n') != std::string::npos) break;
  }
  if (said.rfind("ready", 0) != 0 && said.rfind("running", 0) != 0)
    throw std::runtime_error("the desktop server stopped while starting; see " + log);
}

}  // namespace

std::string socket_path() { return run_path() + "/desktop.sock"; }
std::string url_path() { return run_path() + "/desktop.url"; }
std::string lock_path() { return run_path() + "/desktop.lock"; }

std::optional<std::string> running_url() {
  if (!server_answers()) return std::nullopt;
  std::ifstream file(url_path());
  std::string url;
  if (!std::getline(file, url) || url.empty()) return std::nullopt;
  return url;
}

std::string start() {
  // Starters take turns, so two processes starting at once end with one server: the second
  // finds the first one's server answering.
  std::string starting = run_path() + "/desktop.start";
  UniqueFd turn(::open(starting.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!turn) throw std::runtime_error("cannot open " + starting + ": " + std::strerror(errno));
  while (::flock(turn.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw std::runtime_error("cannot lock " + starting + ": " + std::strerror(errno));
  }
  if (auto url = running_url()) return *url;
  spawn_server();
  if (auto url = running_url()) return *url;
  throw std::runtime_error("the desktop server started but does not answer on " + socket_path());
}

}  // namespace innkeep::desktop
