/*
 * Starts a program with its standard input and output on pipes and follows its end through a
 * pidfd. read_line and read_rest share buffered_, which fill() extends after wait_ reports output,
 * so text read beyond one line is kept for the next call. wait() reaps the child once and stores
 * the status, and the destructor kills and reaps a child not yet waited for. To run a program to
 * its end, close its input, read its output and then wait, as desktop_tool does.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace innkeep::test {
namespace {

// Clamped at 0 because poll takes a negative timeout as "wait forever": a deadline 5 ms in the
// past gives 0, a single check without blocking.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::string bin_folder() { return std::filesystem::canonical("/proc/self/exe").parent_path().string(); }

bool poll_output(int fd, std::chrono::steady_clock::time_point deadline) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    // The time left is computed again after an interruption, so signals cannot stretch the
    // deadline.
    int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments, OutputWait wait)
    : wait_(std::move(wait)) {
  int in[2], out[2];
  // Close-on-exec keeps these descriptors out of other children, where a stray write end would
  // hold the output open. The dup2 copies on 0 and 1 do not inherit the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::string path = program.find('/') == std::string::npos ? bin_folder() + "/" + program : program;
  std::vector<std::string> words{path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer into `words`, which must not change from here until execv.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  // If execv fails, the constructor still succeeds and the child ends with status 127. _exit
  // avoids running the parent's exit handlers in the copy.
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The parent has given up its copy of out[1]; holding it would keep the output from ever ending.
  input_ = in[1];
  output_ = out[0];
  // A pidfd becomes readable when the process ends, which gives wait() a timeout that waitpid
  // lacks.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd_ < 0) throw std::runtime_error("pidfd_open");
}

ChildProcess::~ChildProcess() {
  if (!ended_) {
    kill();
    // An exception leaving a destructor would terminate the test program.
    try {
      wait();
    } catch (const std::exception&) {
    }
  }
  if (input_ >= 0) ::close(input_);
  ::close(output_);
  ::close(pidfd_);
}

void ChildProcess::write_line(const std::string& line) {
  std::string bytes = line + "\n";
  if (::write(input_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("cannot write to the program");
}

void ChildProcess::close_input() {
  ::close(input_);
  // Tells the destructor that this end is already closed.
  input_ = -1;
}

bool ChildProcess::fill(std::chrono::steady_clock::time_point deadline) {
  if (!wait_(output_, deadline)) throw std::runtime_error("the program said nothing in time; so far: " + buffered_);
  char buffer[4096];
  ssize_t got = ::read(output_, buffer, sizeof buffer);
  // End of output and a read error both return false; a timeout throws instead.
  if (got <= 0) return false;
  buffered_.append(buffer, static_cast<size_t>(got));
  return true;
}

std::string ChildProcess::read_line(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Searched before reading: if "a\nb\n" arrives at once, "a" is returned and "b\n" serves the
    // next call without waiting.
    size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    if (!fill(deadline)) throw std::runtime_error("the program's output ended; the rest: " + buffered_);
  }
}

std::string ChildProcess::read_rest(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (fill(deadline)) {
  }
  return std::exchange(buffered_, {});
}

int ChildProcess::wait(std::chrono::seconds limit) {
  // The pid has been reaped and may belong to another process, so it must not be waited for again.
  if (ended_) return status_;
  pollfd entry{pidfd_, POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready > 0) break;
    if (ready == 0 || errno != EINTR) throw std::runtime_error("the program did not end in time");
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  ended_ = true;
  // A child killed by SIGKILL, signal 9, gives 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

void ChildProcess::kill() { ::kill(pid_, SIGKILL); }

std::vector<pid_t> adopted_children() {
  std::vector<pid_t> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // The kernel lists children per thread, so every thread's list is read; children started
    // directly appear too.
    std::ifstream list(task.path() / "children");
    for (pid_t pid = 0; list >> pid;) found.push_back(pid);
  }
  return found;
}

std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::optional<int> adopted_exit_status(pid_t child, std::chrono::seconds limit) {
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (ended < 0) return std::nullopt;
  pollfd entry{ended, POLLIN, 0};
  const int ready = ::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(limit).count()));
  ::close(ended);
  int status = 0;
  // A child that misses the limit is left unreaped.
  if (ready <= 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

ToolResult desktop_tool(const std::vector<std::string>& arguments) {
  ChildProcess tool("desktop", arguments);
  tool.close_input();
  // Read before waiting, since a tool blocked on a full pipe would not end.
  std::string output = tool.read_rest();
  return ToolResult{tool.wait(), output};
}

}  // namespace innkeep::test
