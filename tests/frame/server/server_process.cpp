/*
 * Starts server programs as child processes and waits, always with a time limit, for them to end
 * or to offer a class. Each process is watched through a pidfd, which becomes readable when it
 * ends, so one poll can cover both its end and a change in the offers folder. A ServerProcess owns
 * its child: wait() reaps it once it has ended, and otherwise the destructor kills and reaps it.
 */
#include "server_process.h"

#include <innkeep/root.h>
#include <innkeep/unique_fd.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <span>
#include <stdexcept>

extern char** environ;

namespace frame::test {
namespace {

using Clock = std::chrono::steady_clock;

// Polls `entries` until one is ready or `deadline` passes; false then, or on a failure.
bool ready_by(std::span<pollfd> entries, Clock::time_point deadline) {
  for (;;) {
    // Worked out anew on each turn, so that interrupted polls do not extend the deadline. A
    // negative value would make poll wait forever, hence the clamp to 0, which still checks once.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int ready = poll(entries.data(), entries.size(), left > 0 ? static_cast<int>(left) : 0);
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers reach into `words`, which must not change until the spawn is done.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + program);
  ended_fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  // The destructor does not run when a constructor throws, so the child is killed and reaped here.
  if (ended_fd_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("pidfd_open");
  }
}

ServerProcess::~ServerProcess() {
  if (!ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(ended_fd_);
}

// Gives nullopt while the process still runs, and the call may then be repeated; only a normal
// exit stores a status.
std::optional<int> ServerProcess::wait(std::chrono::milliseconds limit) {
  if (ended_) return status_;
  pollfd entry{ended_fd_, POLLIN, 0};
  if (!ready_by({&entry, 1}, Clock::now() + limit)) return std::nullopt;
  int status = 0;
  waitpid(pid_, &status, 0);
  ended_ = true;
  if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
  return status_;
}

bool ServerProcess::wait_for_offer(REFCLSID clsid, std::chrono::milliseconds limit) {
  // The folder the platform keeps its offers in; made here so that it can be watched before
  // the program writes there.
  const std::string classes = innkeep::run_path() + "/classes";
  if (mkdir(classes.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("cannot make " + classes);
  innkeep::UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // An offer is renamed into place.
  if (!watch || inotify_add_watch(watch.get(), classes.c_str(), IN_MOVED_TO | IN_CREATE) < 0)
    throw std::runtime_error("cannot watch " + classes);
  const std::string offer = classes + "/" + innkeep::guid_to_string(clsid);
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    // Checked after the watch is set up, so an offer that arrives in between is not missed.
    if (std::filesystem::exists(offer)) return true;
    pollfd entries[] = {{watch.get(), POLLIN, 0}, {ended_fd_, POLLIN, 0}};
    if (ended_ || !ready_by(entries, deadline)) return false;
    if (entries[1].revents != 0) return std::filesystem::exists(offer);
    char events[4096];
    // Empties the queue, or the next poll would return at once; IN_NONBLOCK is what ends this
    // loop.
    while (read(watch.get(), events, sizeof events) > 0) {
    }
  }
}

// Works for a process that is not the caller's child, since it never reaps it.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  innkeep::UniqueFd ended(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!ended) return errno == ESRCH;  // gone already
  pollfd entry{ended.get(), POLLIN, 0};
  return ready_by({&entry, 1}, Clock::now() + limit);
}

std::optional<int> run_to_end(const std::string& program, const std::vector<std::string>& arguments) {
  ServerProcess process(program, arguments);
  // If the minute runs out the result is nullopt, and the destructor kills the program.
  return process.wait(std::chrono::minutes(1));
}

}  // namespace frame::test
