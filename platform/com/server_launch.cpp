#include "server_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace innkeep::com {
namespace {

// Closes the spawn's attributes and file actions however the start ends.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// A descriptor that becomes readable when the process ends (glibc's own declaration of the call
// lacks C linkage in this release).
int pidfd_of(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

StartedServer::StartedServer(const std::vector<std::string>& arguments) {
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  // Its own session: a signal to the client's terminal or process group does not end it.
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  if (int error = posix_spawn(&pid_, argv[0], &setup.actions, &setup.attributes, argv.data(), environ); error != 0)
    throw std::system_error(error, std::generic_category(), "cannot start " + arguments.front());
  exit_ = UniqueFd(pidfd_of(pid_));
  if (!exit_) {
    int error = errno;
    kill();
    throw std::system_error(error, std::generic_category(), "cannot watch " + arguments.front());
  }
}

StartedServer::~StartedServer() {
  if (pid_ < 0) return;
  if (ended()) {
    ::waitpid(pid_, nullptr, 0);
    return;
  }
  // Nobody else waits for it: a thread does, so that it leaves no zombie when it ends.
  std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); }).detach();
}

bool StartedServer::ended() const {
  pollfd entry{exit_.get(), POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

void StartedServer::kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace innkeep::com
