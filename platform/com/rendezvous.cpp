/*
 * Stores class-object references as files that other processes can read, claim or withdraw. Each
 * writer or claimer first works under a private name in the same directory and then uses rename,
 * so the shared name changes in one step and no lock is taken here. Publishing goes from private
 * to shared name; claiming and withdrawing go the other way and read the file only once it is out
 * of others' reach.
 */
#include "rendezvous.h"

#include <innkeep/root.h>
#include <innkeep/unique_fd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace innkeep::com {
namespace {

// Far more than any reference the platform writes; a longer file is not one.
constexpr size_t kMaxReference = 4096;

// A name no other writer or claimer of this process or another uses at the same time.
std::string unique_name(const std::string& path, const char* what) {
  // The process id separates processes and the counter separates calls within one. For path
  // "/r/{X}", what "new", process 12 and counter 0 the name is "/r/.{X}.new.12.0".
  static std::atomic<uint64_t> counter{0};
  size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + "." + what + "." + std::to_string(::getpid()) +
         "." + std::to_string(counter++);
}

// Reads errno, so a caller that cleans up first must restore the value of the call that failed.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

std::optional<std::vector<uint8_t>> read_whole(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  // One byte more than the limit, so that a file of 4097 bytes or longer shows itself and is
  // refused at the end, as an empty one is.
  std::vector<uint8_t> bytes(kMaxReference + 1);
  size_t have = 0;
  while (have < bytes.size()) {
    ssize_t got = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  if (have == 0 || have > kMaxReference) return std::nullopt;
  bytes.resize(have);
  return bytes;
}

}  // namespace

std::string classes_path() {
  std::string classes = run_path() + "/classes";
  // An existing directory is the normal case after the first call. Only the last level is made, so
  // run_path() must already exist.
  if (::mkdir(classes.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create " + classes);
  return classes;
}

std::string rendezvous_path(REFCLSID clsid, bool single_use) {
  return classes_path() + "/" + guid_to_string(clsid) + (single_use ? ".once" : "");
}

std::string launch_lock_path(REFCLSID clsid) { return classes_path() + "/" + guid_to_string(clsid) + ".launch"; }

void publish_rendezvous(const std::string& path, const std::vector<uint8_t>& reference) {
  std::string temporary = unique_name(path, "new");
  {
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) fail("cannot create " + temporary);
    size_t written = 0;
    // A write may take only part of the bytes, so the loop goes on from what was written.
    while (written < reference.size()) {
      ssize_t put = ::write(fd.get(), reference.data() + written, reference.size() - written);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        // unlink may change errno, which fail reports.
        int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        fail("cannot write " + temporary);
      }
      written += static_cast<size_t>(put);
    }
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    fail("cannot publish " + path);
  }
}

std::optional<std::vector<uint8_t>> read_rendezvous(const std::string& path) { return read_whole(path); }

std::optional<std::vector<uint8_t>> claim_rendezvous(const std::string& path) {
  std::string claimed = unique_name(path, "taken");
  // Of several claimers only one rename finds the file; the others fail and answer nothing.
  if (::rename(path.c_str(), claimed.c_str()) != 0) return std::nullopt;
  auto reference = read_whole(claimed);
  ::unlink(claimed.c_str());
  return reference;
}

void withdraw_rendezvous(const std::string& path, const std::vector<uint8_t>& reference) {
  // Claimed aside first, so that nobody publishes between the look and the removal; another
  // server's reference goes back.
  std::string aside = unique_name(path, "old");
  if (::rename(path.c_str(), aside.c_str()) != 0) return;
  auto held = read_whole(aside);
  // Put back with link, not rename, because link never replaces a file that has appeared at the
  // path.
  if (held && *held != reference) {
    ::link(aside.c_str(), path.c_str());  // fails harmlessly when yet another was published meanwhile
  }
  ::unlink(aside.c_str());
}

}  // namespace innkeep::com
