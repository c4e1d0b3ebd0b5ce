#pragma once
// The outputs of one run of a build tool, written all or none. Each is written to a temporary
// file beside it, and only once every one is whole are they renamed into place: a reader never
// sees half a file, and a run that fails leaves every output as it was and no temporary behind.
// An output that exists and is not a regular file (a device such as /dev/full, a FIFO, a folder)
// is refused: renaming over it would replace it with a regular file.
#include <stdexcept>
#include <string>
#include <vector>

namespace innkeep::tools {

// An output the tool may not or cannot write; what() names it and says why.
struct output_refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class output_files {
 public:
  output_files() = default;
  ~output_files();
  output_files(const output_files&) = delete;
  output_files& operator=(const output_files&) = delete;

  // Checks `path` at once (throws output_refused) and keeps `bytes` for write().
  void add(const std::string& path, std::string bytes);
  // Writes every output added, creating missing parent folders. Throws output_refused.
  void write();

 private:
  struct pending {
    std::string path;
    std::string bytes;
    std::string temporary;  // once made
  };
  void remove_temporaries();

  std::vector<pending> outputs_;
};

}  // namespace innkeep::tools
