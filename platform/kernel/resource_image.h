#pragma once
// The resources of one module handle: where its section's bytes are (the loaded image's memory,
// or a copy read from a file opened as data) and their decoded directory.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <innkeep/module.h>

#include <innkeep/internal/resource_directory.h>

namespace innkeep {

class PLATFORM_API resource_image {
 public:
  // An image whose section bytes are `bytes` (in the module's memory, or inside `copy`).
  resource_image(std::string path, std::span<const BYTE> bytes, std::vector<BYTE> copy);
  // A module without a resource section that can be read, and why.
  explicit resource_image(std::string path, std::string why_none = "the module has no resource section");

  const std::string& path() const { return path_; }
  // The directory, or nullptr with the last error set: ERROR_RESOURCE_DATA_NOT_FOUND when the
  // module has no section, ERROR_INVALID_DATA (and the reason in last_load_error()) when the
  // section is malformed.
  const resource_directory* directory() const;

 private:
  std::string path_;
  std::vector<BYTE> copy_;
  bool has_section_ = false;
  resource_directory directory_;
  std::string error_;
};

// A module mapped into this process, as the dynamic loader lists it.
struct loaded_object {
  uintptr_t base = 0;  // where its first page is mapped: its HMODULE
  uintptr_t bias = 0;  // what its addresses are relative to
  std::string path;
  struct segment {
    uint64_t address, file_size;
  };
  std::vector<segment> segments;  // its PT_LOAD segments' file-backed parts
};

// The resources of a loaded module, read in place from its memory: the section headers come
// from its file, the bytes from where the section is mapped. Throws as read_resource_file.
std::shared_ptr<const resource_image> read_loaded_resources(const loaded_object& object);

// The resources of `module` (null: the program), decoded once and kept while the module is
// open; nullptr with ERROR_INVALID_HANDLE when the handle names no open module.
PLATFORM_API std::shared_ptr<const resource_image> resources_of(HMODULE module);

// Reads a module file's resource section without loading the file. Throws elf_format_error
// when the file is no loadable module and std::system_error when it cannot be read.
std::shared_ptr<const resource_image> read_resource_file(const std::string& path);

// Records a failure of a module or resource call: the thread's last error and its text.
void set_load_error(DWORD code, std::string text);

}  // namespace innkeep
