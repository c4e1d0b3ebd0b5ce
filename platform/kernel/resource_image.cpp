/*
 * Gets a module's resource section, either from its file or from its loaded image, and keeps the
 * decoded directory with it. Both readers find the section by name through the ELF file on disk;
 * one copies the bytes, the other points into mapped memory. The result is in one of three states,
 * no section, malformed or usable, and directory() turns the first two into a load error.
 */
#include "resource_image.h"

#include <cerrno>
#include <system_error>

#include <innkeep/win32_error.h>

#include "elf_sections.h"
#include "module_file.h"

namespace innkeep {
namespace {

constexpr char kSectionName[] = ".innkeep_rsrc";

}  // namespace

resource_image::resource_image(std::string path, std::span<const BYTE> bytes, std::vector<BYTE> copy)
    : path_(std::move(path)), copy_(std::move(copy)), has_section_(true) {
  try {
    directory_ = resource_directory::decode(bytes);
  } catch (const resource_format_error& e) {
    // Kept rather than thrown, so the image can still be built and every directory() call reports
    // the same error.
    error_ = path_ + ": " + e.what();
  }
}

resource_image::resource_image(std::string path, std::string why_none)
    : path_(std::move(path)), error_(std::move(why_none)) {}

const resource_directory* resource_image::directory() const {
  if (!has_section_) {
    set_load_error(ERROR_RESOURCE_DATA_NOT_FOUND, path_ + ": " + error_);
    return nullptr;
  }
  if (!error_.empty()) {
    set_load_error(ERROR_INVALID_DATA, error_);
    return nullptr;
  }
  return &directory_;
}

std::shared_ptr<const resource_image> read_resource_file(const std::string& path) {
  module_file f(path);
  auto section = find_elf_section(f.reader(), f.size(), kSectionName);
  if (!section) return std::make_shared<resource_image>(path);
  std::vector<BYTE> copy(section->size);
  if (!f.read(section->offset, copy.data(), copy.size()))
    throw std::system_error(EIO, std::generic_category(), path + ": cannot read the resource section");
  // The span is taken before the vector is moved. Moving a vector keeps its buffer, so the span
  // still points at the bytes that copy_ then owns.
  std::span<const BYTE> bytes(copy.data(), copy.size());
  return std::make_shared<resource_image>(path, bytes, std::move(copy));
}

std::shared_ptr<const resource_image> read_loaded_resources(const loaded_object& object) {
  module_file f(object.path);
  auto section = find_elf_section(f.reader(), f.size(), kSectionName);
  if (!section) return std::make_shared<resource_image>(object.path);
  // The file on disk may no longer be the one that was loaded: only trust a section that lies
  // wholly inside a mapped, file-backed part of the image.
  for (const auto& s : object.segments) {
    // The size test comes before the subtraction, which would otherwise wrap. For a segment at
    // 0x1000 with 0x800 file bytes, a section at 0x1600 may be up to 0x200 long.
    if (section->address >= s.address && section->size <= s.file_size &&
        section->address - s.address <= s.file_size - section->size) {
      // Nothing is copied, so these bytes last only as long as the module stays mapped.
      auto* at = reinterpret_cast<const BYTE*>(object.bias + section->address);
      return std::make_shared<resource_image>(object.path, std::span<const BYTE>(at, section->size),
                                              std::vector<BYTE>{});
    }
  }
  throw elf_format_error(object.path + ": the resource section is not where the loaded image has it mapped");
}

}  // namespace innkeep
