// A component module exports its entry points and nothing else: a template instantiated inside
// it (the frame's, a platform header's) must not be bound to by another module's copy.
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

// The names a module file defines in its dynamic symbol table.
std::set<std::string> defined_dynamic_symbols(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ADD_FAILURE() << "cannot open " << path;
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) return {};
  void* mapped = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) return {};
  const auto* bytes = static_cast<const unsigned char*>(mapped);
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes);
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header->e_shoff);
  std::set<std::string> names;
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    const char* strings = reinterpret_cast<const char*>(bytes + sections[sections[i].sh_link].sh_offset);
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes + sections[i].sh_offset);
    for (size_t s = 0; s < sections[i].sh_size / sizeof(Elf64_Sym); ++s) {
      if (symbols[s].st_shndx != SHN_UNDEF && symbols[s].st_name != 0) names.insert(strings + symbols[s].st_name);
    }
  }
  munmap(mapped, static_cast<size_t>(info.st_size));
  return names;
}

class ComponentExports : public ::testing::TestWithParam<const char*> {};

TEST_P(ComponentExports, AreTheFourEntryPointsOnly) {
  const std::set<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                          "DllUnregisterServer"};
  EXPECT_EQ(defined_dynamic_symbols(GetParam()), expected);
}

INSTANTIATE_TEST_SUITE_P(Modules, ComponentExports,
                         ::testing::Values(TEST_COUNTER_PATH, QUORVATH_PATH, BRAVINSTEL_PATH),
                         [](const auto& module) { return std::filesystem::path(module.param).stem().string(); });

}  // namespace
