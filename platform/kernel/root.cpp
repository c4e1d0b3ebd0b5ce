#include <innkeep/root.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace innkeep {

std::string root_setting() {
  const char* root = std::getenv("INNKEEP_ROOT");
  if (root != nullptr && *root != '\0') return root;
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is invalid and to be ignored.
  if (state != nullptr && *state == '/') return std::string(state) + "/innkeep";
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0')
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                            "neither INNKEEP_ROOT nor HOME is set, so there is no root");
  return std::string(home) + "/.local/state/innkeep";
}

std::string root_path() {
  std::string configured = root_setting();
  std::filesystem::path root =
      configured[0] == '/' ? std::filesystem::path(configured) : std::filesystem::absolute(configured);
  std::string text = root.lexically_normal().string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  // Every registry call asks for the root: the common case, a folder that exists, costs one stat.
  struct stat info {};
  if (::stat(text.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return text;
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) throw std::system_error(error, "cannot create the root " + text);
  if (!std::filesystem::is_directory(root, error))
    throw std::system_error(std::make_error_code(std::errc::not_a_directory), "the root " + text + " is not a folder");
  return text;
}

namespace {

struct RootWatch {
  std::mutex lock;
  std::string seen;
  uint64_t generation = 0;
  std::vector<void (*)()> forgetters;
};

RootWatch& watch() {
  static auto* kept = new RootWatch;  // asked by threads still running at exit
  return *kept;
}

}  // namespace

uint64_t root_generation() {
  std::string setting;
  try {
    setting = root_setting();
  } catch (const std::system_error&) {
    // No root at all is a setting of its own; the call that needs one reports it.
  }
  RootWatch& w = watch();
  std::vector<void (*)()> forgetters;
  uint64_t generation;
  {
    std::lock_guard guard(w.lock);
    if (setting != w.seen) {
      w.seen = std::move(setting);
      ++w.generation;
      forgetters = w.forgetters;
    }
    generation = w.generation;
  }
  // Unlocked: what forgets may itself use the platform (a module's DllCanUnloadNow, say).
  for (auto* forget : forgetters) forget();
  return generation;
}

void on_root_change(void (*forget)()) {
  std::lock_guard guard(watch().lock);
  watch().forgetters.push_back(forget);
}

std::string run_path() {
  std::string run = root_path() + "/run";
  // Sockets of running processes live here: nobody else may see or reach them.
  if (::mkdir(run.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::system_error(errno, std::generic_category(), "cannot create " + run);
  struct stat info {};
  if (::stat(run.c_str(), &info) != 0) throw std::system_error(errno, std::generic_category(), "cannot inspect " + run);
  if (!S_ISDIR(info.st_mode))
    throw std::system_error(std::make_error_code(std::errc::not_a_directory), run + " is not a folder");
  if ((info.st_mode & 07777) != 0700 && ::chmod(run.c_str(), 0700) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot restrict " + run + " to its owner");
  return run;
}

}  // namespace innkeep
