/*
 * Checks how modules are loaded, named, searched and freed, with real shared libraries whose paths
 * come in as macros such as SAMPLE_MODULE. The helpers write damaged copies of a library into the
 * temporary root, and the tests then look at the returned handle, the last error and the text of
 * last_load_error. Loads are counted per process, so a test that loads the sample has to free it
 * as often: other tests assert that it is not loaded at all. The last tests cover the program's
 * own module, the platform's system library names, concurrent use and handles that name nothing.
 */
#include <innkeep/module.h>
#include <innkeep/resource.h>
#include <innkeep/win32_error.h>

#include <elf.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "temp_root.h"

namespace {

std::string write_file(const std::string& name, const std::string& contents) {
  std::string path = innkeep::test::temp_root() + "/" + name;
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

std::string sample_module_bytes() {
  std::ifstream whole(SAMPLE_MODULE, std::ios::binary);
  // Stream buffer iterators copy raw characters without skipping whitespace, which a binary file
  // needs.
  return std::string((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
}

std::string file_name_of(HMODULE module) {
  char buffer[4096];
  DWORD n = GetModuleFileNameA(module, buffer, sizeof buffer);
  // The string is built from the returned length, so a failed call, which returns 0, gives an
  // empty string and the unset buffer is not read.
  return std::string(buffer, n);
}

TEST(Module, EveryWayOfNamingALoadedModuleGivesOneHandle) {
  HMODULE h = LoadLibraryA(SAMPLE_MODULE);
  ASSERT_NE(h, nullptr) << innkeep::last_load_error();
  // The export reports the handle the module sees for itself, which must be the one its loader was
  // given.
  auto handle_of = reinterpret_cast<HMODULE (*)()>(GetProcAddress(h, "sample_module_handle"));
  ASSERT_NE(handle_of, nullptr);
  EXPECT_EQ(handle_of(), h);
  EXPECT_EQ(GetModuleHandleA("ResourceSample.so"), h);
  EXPECT_EQ(GetModuleHandleA("ResourceSample"), h);  // the library suffix is implied
  EXPECT_EQ(GetModuleHandleA(SAMPLE_MODULE), h);
  HMODULE by_name = LoadLibraryA("ResourceSample");  // found as the loader finds it, beside the platform
  EXPECT_EQ(by_name, h) << innkeep::last_load_error();
  // Gives back the load by name. The count went from 1 to 2 and is 1 again, which the unload
  // checks below depend on.
  FreeLibrary(by_name);
  EXPECT_EQ(file_name_of(h), std::filesystem::canonical(SAMPLE_MODULE).string());

  // The count goes to 2 here, back to 1 at the first free and to 0 at the second, and only then is
  // the module gone.
  HMODULE again = LoadLibraryA(SAMPLE_MODULE);
  EXPECT_EQ(again, h);
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_EQ(GetModuleHandleA("ResourceSample.so"), h) << "one load is still outstanding";
  EXPECT_NE(FindResourceA(h, MAKEINTRESOURCEA(1), "TYPELIB"), nullptr);
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_EQ(GetModuleHandleA("ResourceSample.so"), nullptr) << "the last FreeLibrary unloads";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // The old handle is now just a number to look up. The call has to refuse it without reading
  // through it.
  EXPECT_EQ(FindResourceA(h, MAKEINTRESOURCEA(1), "TYPELIB"), nullptr) << "its resources went with it";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Module, GetProcAddressFindsOnlyTheModulesOwnExports) {
  HMODULE h = LoadLibraryA(SAMPLE_MODULE);
  ASSERT_NE(h, nullptr);
  struct {
    // LoadLibraryA exists in this process but belongs to the platform, so a search that went
    // beyond the module itself would wrongly find it.
    const char* name;
  } cases[] = {{"sample_hidden"}, {"LoadLibraryA"}, {"no_such_export"}};
  for (auto& c : cases) {
    // Cleared for each case, so that the error left by the previous one cannot pass for this
    // one's.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(h, c.name), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << c.name;
  }
  // The name is here a small integer in a pointer's place, so it has to be recognized before
  // anything reads it as text.
  EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(1)), nullptr) << "exports have no ordinals here";
  FreeLibrary(h);
}

TEST(Module, LoadFailuresGiveTheLoadersReason) {
  std::string text_file = write_file("notes.so", "this is not a library\n");
  // Only the four magic bytes, with no header after them. The literal is in two parts because E is
  // a hex digit and would otherwise be taken into the \x7f escape.
  std::string truncated = write_file("short.so",
                                     "\x7f"
                                     "ELF");
  // Away from the sample module it needs, the dependent module cannot load.
  std::string stranded = innkeep::test::temp_root() + "/Stranded.so";
  std::filesystem::copy_file(DEPENDENT_MODULE, stranded);
  std::string pipe = innkeep::test::temp_root() + "/pipe.so";  // opening it must not wait for a writer
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::string folder = innkeep::test::temp_root() + "/modules.so";
  std::filesystem::create_directories(folder);
  // Cut to half of what the loader maps (the debug information after it would keep every
  // segment whole in a half of the file): the loader would die touching the missing part.
  std::string bytes = sample_module_bytes();
  // The headers are copied out with memcpy because the string's bytes need not be aligned for
  // these structs.
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  std::memcpy(segments.data(), bytes.data() + header.e_phoff, segments.size() * sizeof(Elf64_Phdr));
  // The furthest file offset that a segment reaches. Segments at 0 with 4096 bytes and at 8192
  // with 1000 bytes give 9192, and the copy is then cut at 4596.
  uint64_t mapped_end = 0;
  for (const Elf64_Phdr& segment : segments) mapped_end = std::max(mapped_end, segment.p_offset + segment.p_filesz);
  std::string half = write_file("Half.so", bytes.substr(0, mapped_end / 2));
  // The whole file, but its first segment said to begin where the file ends.
  std::string moved = bytes;
  // Only this one header is changed and written back. The bytes are all still there, so the
  // refusal must come from comparing the segment's range with the file's size.
  segments[0].p_offset = moved.size();
  std::memcpy(moved.data() + header.e_phoff, &segments[0], sizeof(Elf64_Phdr));
  std::string displaced = write_file("Displaced.so", moved);
  struct {
    std::string name;
    LONG error;
    // A part of the message that last_load_error must contain, so that a load refused with the
    // right code for another reason still fails the test.
    const char* reason;
  } cases[] = {
      {innkeep::test::temp_root() + "/Missing.so", ERROR_MOD_NOT_FOUND, "no such file"},
      {"NoSuchModuleAnywhere", ERROR_MOD_NOT_FOUND, "NoSuchModuleAnywhere.so"},
      {stranded, ERROR_MOD_NOT_FOUND, "ResourceSample.so"},
      {text_file, ERROR_BAD_EXE_FORMAT, "notes.so"},
      {truncated, ERROR_BAD_EXE_FORMAT, "short.so"},
      {half, ERROR_BAD_EXE_FORMAT, "outside the file"},
      {displaced, ERROR_BAD_EXE_FORMAT, "segment 0 lies outside the file"},
      {pipe, ERROR_BAD_EXE_FORMAT, "not a regular file"},
      {folder, ERROR_BAD_EXE_FORMAT, "not a regular file"},
      {UNRESOLVED_MODULE, ERROR_PROC_NOT_FOUND, "innkeep_function_nobody_defines"},
  };
  for (auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(c.name.c_str()), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.name << ": " << innkeep::last_load_error();
    EXPECT_NE(innkeep::last_load_error().find(c.reason), std::string::npos) << innkeep::last_load_error();
  }
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Module, AFileOpenedAsDataIsNotLoaded) {
  HMODULE data = LoadLibraryExA(SAMPLE_MODULE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(data, nullptr) << innkeep::last_load_error();
  EXPECT_EQ(GetModuleHandleA("ResourceSample.so"), nullptr);
  EXPECT_EQ(GetProcAddress(data, "sample_module_handle"), nullptr);
  // A data handle is no handle at all to GetProcAddress: the error is about the handle, not about
  // a missing export.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // For a data file the name is the absolute path as given, while a loaded module reports the
  // canonical path with links resolved.
  EXPECT_EQ(file_name_of(data), std::filesystem::absolute(SAMPLE_MODULE).string());
  EXPECT_TRUE(FreeLibrary(data));
  EXPECT_FALSE(FreeLibrary(data)) << "a handle freed once is gone";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Module, OpeningAsDataRefusesWhatIsNoModule) {
  std::string text_file = write_file("readme.so", "plain text");
  // The first half of a real module: its section headers lie past the end.
  std::string bytes = sample_module_bytes();
  std::string half = write_file("half.so", bytes.substr(0, bytes.size() / 2));
  std::filesystem::create_directories(innkeep::test::temp_root() + "/folder.so");
  std::string pipe = innkeep::test::temp_root() + "/data-pipe.so";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  struct {
    std::string path;
    DWORD flags;
    // A missing file is ERROR_FILE_NOT_FOUND here, where a plain load says ERROR_MOD_NOT_FOUND.
    // The last row names a good module, so only its flags can be the cause of the refusal.
    LONG error;
  } cases[] = {
      {innkeep::test::temp_root() + "/missing.so", LOAD_LIBRARY_AS_DATAFILE, ERROR_FILE_NOT_FOUND},
      {text_file, LOAD_LIBRARY_AS_DATAFILE, ERROR_BAD_EXE_FORMAT},
      {half, LOAD_LIBRARY_AS_DATAFILE, ERROR_BAD_EXE_FORMAT},
      {pipe, LOAD_LIBRARY_AS_DATAFILE, ERROR_BAD_EXE_FORMAT},
      {innkeep::test::temp_root() + "/folder.so", LOAD_LIBRARY_AS_DATAFILE, ERROR_BAD_EXE_FORMAT},
      {SAMPLE_MODULE, 0x8000, ERROR_INVALID_PARAMETER},
  };
  for (auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExA(c.path.c_str(), nullptr, c.flags), nullptr) << c.path;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.path << ": " << innkeep::last_load_error();
  }
}

TEST(Module, TheProgramIsTheNullModule) {
  HMODULE program = GetModuleHandleA(nullptr);
  ASSERT_NE(program, nullptr);
  // The function is compiled into this program, so its address must lead back to the program's
  // module.
  EXPECT_EQ(ModuleHandleFromAddress(reinterpret_cast<const void*>(&file_name_of)), program);
  EXPECT_EQ(file_name_of(nullptr), std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(file_name_of(program), file_name_of(nullptr));
  EXPECT_TRUE(FreeLibrary(program)) << "a module linked at start stays loaded";
}

TEST(Module, ModuleFileNameIsCutToTheBuffer) {
  std::string full = file_name_of(nullptr);
  DWORD n = static_cast<DWORD>(full.size());
  // With a path of 20 characters, a capacity of 21 takes it whole and returns 20. A capacity of 20
  // keeps 19 characters and the NUL, returns 20 and sets the error, so a result equal to the
  // capacity means the name was cut. A capacity of 1 holds only the NUL.
  struct {
    DWORD capacity;
    DWORD result;
    std::string text;
    bool insufficient;
  } cases[] = {
      {n + 1, n, full, false},
      {n, n, full.substr(0, n - 1), true},
      {1, 1, "", true},
  };
  for (auto& c : cases) {
    // Eight marker characters follow the stated capacity, so a write past it changes the first of
    // them.
    std::string buffer(c.capacity + 8, '#');
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer.data(), c.capacity), c.result) << c.capacity;
    EXPECT_EQ(std::string(buffer.c_str()), c.text) << c.capacity;
    EXPECT_EQ(buffer[c.capacity], '#') << "nothing is written past the buffer";
    EXPECT_EQ(GetLastError() == static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), c.insufficient) << c.capacity;
  }
  // With no capacity there is no room even for the NUL, so the one character must stay as it was.
  char none[1] = {'#'};
  EXPECT_EQ(GetModuleFileNameA(nullptr, none, 0), 0u);
  EXPECT_EQ(none[0], '#');
}

TEST(Module, TheSystemsLibraryNamesNameThePlatform) {
  // The platform's handle is found from the address of one of its own functions, without relying
  // on a file name.
  HMODULE platform = ModuleHandleFromAddress(reinterpret_cast<const void*>(&LoadLibraryA));
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(GetModuleHandleA("OLEAUT32.DLL"), platform);
  HMODULE h = LoadLibraryA("oleaut32.dll");
  EXPECT_EQ(h, platform);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(h, "LoadLibraryA")), reinterpret_cast<void*>(&LoadLibraryA));
  EXPECT_TRUE(FreeLibrary(h));
}

TEST(Module, ThreadsLoadReadAndFreeTogether) {
  constexpr int kThreads = 8, kRounds = 100;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        HMODULE loaded = LoadLibraryA(SAMPLE_MODULE);
        HMODULE data = LoadLibraryExA(SAMPLE_MODULE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        char a[16] = "", b[16] = "";
        // Both handles must read string 100 while other threads load and free the same file. The
        // result 6 is the length of "Sample" without its NUL.
        bool ok = loaded && data && LoadStringA(loaded, 100, a, sizeof a) == 6 &&
                  LoadStringA(data, 100, b, sizeof b) == 6 && std::string(a) == "Sample" && std::string(b) == "Sample";
        // The free stands to the left of && so that it runs even when ok is already false.
        // Otherwise one failed read would leave a load outstanding and spoil the check at the end.
        ok = FreeLibrary(data) && ok;
        ok = FreeLibrary(loaded) && ok;
        if (ok) ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * kRounds);
  EXPECT_EQ(GetModuleHandleA("ResourceSample.so"), nullptr) << "every load was matched by a free";
}

TEST(Module, HandlesThatNameNoModuleAreRefused) {
  // One even and one odd value, so that a handle is refused whatever its low bit says. Neither may
  // be read through, as nothing is expected to be mapped there.
  HMODULE bogus[] = {reinterpret_cast<HMODULE>(0x1000), reinterpret_cast<HMODULE>(0x1001)};
  char buffer[64];
  for (HMODULE h : bogus) {
    EXPECT_FALSE(FreeLibrary(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetModuleFileNameA(h, buffer, sizeof buffer), 0u);
    EXPECT_EQ(FindResourceA(h, MAKEINTRESOURCEA(1), RT_STRING), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetProcAddress(h, "anything"), nullptr);
  }
  EXPECT_EQ(ModuleHandleFromAddress(nullptr), nullptr);
}

}  // namespace
