/*
 * Delivers debug text to the registered captures, then to the descriptor an environment variable
 * selects. Both output functions go through one process-wide DebugOutput, whose mutex guards the
 * capture list and the open file. A capture registers itself on construction, leaves on
 * destruction and keeps its writes under a lock of its own.
 */
#include <fcntl.h>
#include <innkeep/codepage.h>
#include <innkeep/debug_output.h>
#include <innkeep/entry_guard.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace innkeep {
namespace {

constexpr const char* kSetting = "INNKEEP_DEBUG_OUTPUT";

void write_all(int fd, std::string_view text) {
  // A write may take only part of the text, so the loop goes on with the rest. An interrupted call
  // is repeated; another error drops what is left.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the debugger output never fails its caller
    text.remove_prefix(static_cast<size_t>(n));
  }
}

class DebugOutput {
 public:
  static DebugOutput& instance() {
    static auto* output = new DebugOutput;  // writes may come from threads still running at exit
    return *output;
  }

  void write(const std::string& text) {
    std::lock_guard lock(mutex_);
    // The lock stays held while captures append, so a capture being destroyed waits in remove()
    // until this loop is done with it. Lock order is this mutex first, the capture's second.
    for (DebugOutputCapture* capture : captures_) capture->append(text);
    int fd = sink();
    if (fd >= 0) write_all(fd, text);
  }

  bool wanted() {
    const char* value = std::getenv(kSetting);
    if (value != nullptr && *value != '\0') return true;
    std::lock_guard lock(mutex_);
    return !captures_.empty();
  }

  void add(DebugOutputCapture* capture) {
    std::lock_guard lock(mutex_);
    captures_.push_back(capture);
  }

  void remove(DebugOutputCapture* capture) {
    std::lock_guard lock(mutex_);
    captures_.erase(std::remove(captures_.begin(), captures_.end(), capture), captures_.end());
  }

 private:
  std::mutex mutex_;
  std::vector<DebugOutputCapture*> captures_;
  std::string setting_;  // the setting the open file belongs to
  int file_ = -1;

  // The descriptor the setting names, or -1 for nowhere. A file that cannot be opened is
  // reported once on standard error and then treated as nowhere until the setting changes.
  int sink() {
    // Runs with mutex_ held by write(), since it changes setting_ and file_. The environment is
    // read again for each write, so a new setting takes effect at the next one.
    const char* value = std::getenv(kSetting);
    std::string setting = value != nullptr ? value : "";
    if (setting.empty()) return -1;
    if (setting == "stderr") return STDERR_FILENO;
    if (setting != setting_) {
      if (file_ >= 0) ::close(file_);
      // Recorded before the open is tried: after a failure the same name matches, and file_ stays
      // -1 without another attempt or message.
      setting_ = setting;
      // O_APPEND puts each write at the file's current end, so several writers can share it.
      file_ = ::open(setting.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (file_ < 0) {
        std::string message =
            "innkeep: cannot open the debugger output file " + setting + ": " + std::strerror(errno) + "\n";
        write_all(STDERR_FILENO, message);
      }
    }
    return file_;
  }
};

}  // namespace

bool debug_output_wanted() { return DebugOutput::instance().wanted(); }

DebugOutputCapture::DebugOutputCapture() { DebugOutput::instance().add(this); }

DebugOutputCapture::~DebugOutputCapture() { DebugOutput::instance().remove(this); }

void DebugOutputCapture::append(const std::string& text) {
  std::lock_guard lock(mutex_);
  writes_.push_back(text);
}

std::vector<std::string> DebugOutputCapture::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::string DebugOutputCapture::text() const {
  std::string all;
  for (const std::string& piece : writes()) all += piece;
  return all;
}

std::vector<std::string> DebugOutputCapture::lines() const {
  std::vector<std::string> lines;
  std::string all = text();
  size_t start = 0;
  // Splits the joined text, so a line written in pieces comes back whole. "a\n\nb" gives "a", ""
  // and "b"; a final newline adds no empty line.
  for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(all.substr(start, end - start));
  if (start < all.size()) lines.push_back(all.substr(start));
  return lines;
}

}  // namespace innkeep

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  innkeep::guarded_void(ERROR_INTERNAL_ERROR, [&] { innkeep::DebugOutput::instance().write(text); });
}

void OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr) return;
  innkeep::guarded_void(ERROR_INTERNAL_ERROR,
                        [&] { innkeep::DebugOutput::instance().write(innkeep::to_utf8(std::u16string_view(text))); });
}
