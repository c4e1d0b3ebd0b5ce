#pragma once
// Programs the end-to-end tests start: their standard input and output are pipes, every read
// and wait has a generous bound, and a program still running at the end is killed.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace innkeep::test {

// The folder of the test program, where every program of the build lies.
std::string bin_folder();

class ChildProcess {
 public:
  // Starts `program` with `arguments`: a path as it is, a bare name from bin_folder().
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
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
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
  bool ended_ = false;
  int status_ = 0;

  bool fill(std::chrono::steady_clock::time_point deadline);
};

struct ToolResult {
  int status;
  std::string output;
};
// Runs `desktop ARGS...` to its end.
ToolResult desktop_tool(const std::vector<std::string>& arguments);

}  // namespace innkeep::test
