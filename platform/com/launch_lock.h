#pragma once
// A class's launch lock, root/run/classes/{CLSID}.launch: the client holding it is the one that
// may start the class's server and clean up its dead offers. Held until the object goes (the
// descriptor's close lets it go, which the classes folder's watchers see).
#include <innkeep/unique_fd.h>

#include <string>

namespace innkeep::com {

class LaunchLock {
 public:
  // Opens the lock file, made when missing; throws std::system_error.
  explicit LaunchLock(const std::string& path);
  // Takes the lock unless another holds it; throws std::system_error.
  bool try_take();

 private:
  std::string path_;
  UniqueFd fd_;
};

}  // namespace innkeep::com
