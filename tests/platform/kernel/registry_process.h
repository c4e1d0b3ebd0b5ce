#pragma once
// Starting a program of the build from a test and waiting for it with a bound, for the
// registry's multi-process test and the tools' tests.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace innkeep::test {

// A program built beside the test program.
inline std::string sibling_program(const char* name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// `environment` holds NAME=value settings that replace or add to this process's own.
inline pid_t spawn(const std::string& program, const std::vector<std::string>& args,
                   const posix_spawn_file_actions_t* actions = nullptr,
                   const std::vector<std::string>& environment = {}) {
  std::vector<std::string> owned = args;
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> settings = environment;
  std::vector<char*> envp;
  for (std::string& setting : settings) envp.push_back(setting.data());
  auto replaced = [&settings](std::string_view inherited) {
    std::string_view name = inherited.substr(0, inherited.find('=') + 1);  // "NAME="
    for (const std::string& setting : settings)
      if (setting.starts_with(name)) return true;
    return false;
  };
  for (char** inherited = environ; *inherited != nullptr; ++inherited)
    if (!replaced(*inherited)) envp.push_back(*inherited);
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// The child's exit code, or -1 when it did not exit normally within `seconds`.
inline int wait_for_exit(pid_t pid, int seconds) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return -1;
  pollfd ready{pidfd, POLLIN, 0};
  int polled = poll(&ready, 1, seconds * 1000);
  close(pidfd);
  if (polled != 1) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct Ran {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the program to its end (at most a minute) with its output captured in files under
// `scratch`, so that a large output can never block it.
inline Ran run_program(const std::string& program, const std::vector<std::string>& args, const std::string& scratch,
                       const std::vector<std::string>& environment = {}) {
  std::string out = scratch + "/program.out", err = scratch + "/program.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Ran ran;
  pid_t pid = spawn(program, args, &actions, environment);
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) return ran;
  ran.exit_code = wait_for_exit(pid, 60);
  ran.out = file_contents(out);
  ran.err = file_contents(err);
  return ran;
}

}  // namespace innkeep::test
