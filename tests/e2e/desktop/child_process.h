#pragma once
// Programs the tests start (the end-to-end tests' programs, the marshaling tests' peers): their
// standard input and output are pipes, every read and wait has a generous bound, and a program
// still running at the end is killed.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace innkeep::test {

// The folder of the test program, where every program of the build lies.
std::string bin_folder();

// How a read waits for a program's output: until `fd` is readable (or has hung up), true, or
// until `deadline` passes, false.
using OutputWait = std::function<bool(int fd, std::chrono::steady_clock::time_point deadline)>;
// Does nothing else meanwhile.
bool poll_output(int fd, std::chrono::steady_clock::time_point deadline);

class ChildProcess {
 public:
  // Starts `program` with `arguments`: a path as it is, a bare name from bin_folder(). Its reads
  // wait as `wait` does.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments, OutputWait wait = poll_output);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // From now on its reads wait as `wait` does.
  void wait_with(OutputWait wait) { wait_ = std::move(wait); }
  void write_line(const std::string& line);
  void close_input();
  // The next line of output without its line feed; throws std::runtime_error at the end of
  // the output or when none comes within `limit`.
  std::string read_line(std::chrono::seconds limit = std::chrono::seconds(60));
  // Everything left of the output.
  std::string read_rest(std::chrono::seconds limit = std::chrono::seconds(60));
  // The exit status (exit code, or 128 + signal); throws when the program does not end in time.
  int wait(std::chrono::seconds limit = std::chrono::seconds(60));
  void kill();

 private:
  OutputWait wait_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
  bool ended_ = false;
  int status_ = 0;

  bool fill(std::chrono::steady_clock::time_point deadline);
};

// The processes this one has adopted as a subreaper (PR_SET_CHILD_SUBREAPER): a server that
// activation started for a program is that program's child until it ends, and then this one's.
std::vector<pid_t> adopted_children();
// The name the kernel keeps for a process, ended or not: its program's file name, cut to 15
// characters.
std::string process_name(pid_t pid);
// The exit status of an adopted child once it has ended; nothing when it does not end within
// `limit` or ends by a signal.
std::optional<int> adopted_exit_status(pid_t child, std::chrono::seconds limit = std::chrono::seconds(60));

struct ToolResult {
  int status;
  std::string output;
};
// Runs `desktop ARGS...` to its end.
ToolResult desktop_tool(const std::vector<std::string>& arguments);

}  // namespace innkeep::test
