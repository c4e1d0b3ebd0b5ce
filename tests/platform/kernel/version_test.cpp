/*
 * Reads the version record of a sample module through the Win32 version calls and compares it with
 * the values expected of that module. The tests load the record into a buffer, whose size has to
 * be asked for first, and then look up values in it by path. The returned pointers lead into that
 * buffer, so it must stay alive while they are used. The last test goes below these calls and
 * gives shortened and damaged copies of the record to the walker directly.
 */
#include <innkeep/module.h>
#include <innkeep/version.h>
#include <innkeep/win32_error.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Asks for the size, then loads that many bytes. An empty result means that no record was found,
// so callers check for it before they query.
std::vector<BYTE> version_buffer(const char* path) {
  // Starts at 1 so that the 0 expected below must have been written by the call.
  DWORD handle = 1;
  DWORD size = GetFileVersionInfoSizeA(path, &handle);
  EXPECT_EQ(handle, 0u);
  if (size == 0) return {};
  std::vector<BYTE> buffer(size);
  EXPECT_TRUE(GetFileVersionInfoA(path, 0, size, buffer.data())) << innkeep::last_load_error();
  return buffer;
}

TEST(Version, TheFixedRecordIsThere) {
  auto buffer = version_buffer(SAMPLE_MODULE);
  ASSERT_FALSE(buffer.empty()) << innkeep::last_load_error();
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(buffer.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed->dwStrucVersion, VS_FFI_STRUCVERSION);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileFlagsMask, VS_FFI_FILEFLAGSMASK);
  EXPECT_EQ(fixed->dwFileFlags, VS_FF_DEBUG);
  EXPECT_EQ(fixed->dwFileOS, VOS__WINDOWS32);
  EXPECT_EQ(fixed->dwFileType, VFT_DLL);
  EXPECT_EQ(fixed->dwFileSubtype, VFT2_UNKNOWN);
}

TEST(Version, StringEntriesReadAsUtf8) {
  auto buffer = version_buffer(SAMPLE_MODULE);
  ASSERT_FALSE(buffer.empty());
  // The last two rows vary the form of the path: one is all lower case, the other lacks the
  // leading separator and has one at the end. Both must still find their entries.
  struct {
    const char* path;
    const char* text;
  } cases[] = {
      {"\\StringFileInfo\\040904B0\\CompanyName", ""},
      {"\\StringFileInfo\\040904B0\\FileDescription", "Sample Module"},
      {"\\StringFileInfo\\040904B0\\FileVersion", "1, 0, 0, 1"},
      {"\\StringFileInfo\\040904B0\\OriginalFilename", "Sample.DLL"},
      {"\\StringFileInfo\\040904B0\\ProductVersion", "1, 0, 0, 1"},
      {"\\StringFileInfo\\040904B0\\OLESelfRegister", ""},
      {"\\stringfileinfo\\040904b0\\productname", "Sample Module"},
      {"StringFileInfo\\040904B0\\InternalName\\", "Sample"},
  };
  for (auto& c : cases) {
    char* text = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(buffer.data(), c.path, reinterpret_cast<void**>(&text), &length)) << c.path;
    EXPECT_STREQ(text, c.text) << c.path;
    // The length counts the closing NUL, so "Sample" gives 7 and an empty text gives 1, not 0.
    EXPECT_EQ(length, std::strlen(c.text) + 1) << c.path;
  }
  // Each text has its own place: reading one does not overwrite another, and asking again
  // gives the same place.
  char *first = nullptr, *second = nullptr, *again = nullptr;
  UINT n;
  ASSERT_TRUE(VerQueryValueA(buffer.data(), "\\StringFileInfo\\040904B0\\FileDescription",
                             reinterpret_cast<void**>(&first), &n));
  ASSERT_TRUE(
      VerQueryValueA(buffer.data(), "\\StringFileInfo\\040904B0\\InternalName", reinterpret_cast<void**>(&second), &n));
  EXPECT_NE(first, second);
  EXPECT_STREQ(first, "Sample Module");
  EXPECT_STREQ(second, "Sample");
  ASSERT_TRUE(VerQueryValueA(buffer.data(), "\\StringFileInfo\\040904B0\\FileDescription",
                             reinterpret_cast<void**>(&again), &n));
  EXPECT_EQ(first, again);
  EXPECT_STREQ(second, "Sample");
}

TEST(Version, TheTranslationTableHoldsEnglishUnicode) {
  auto buffer = version_buffer(SAMPLE_MODULE);
  ASSERT_FALSE(buffer.empty());
  WORD* pairs = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(buffer.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&pairs), &length));
  // Four bytes are one pair of 16-bit values, language and code page. The name of the string table
  // is the same pair in hex: 0409, and 04B0, which is 1200.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(pairs[0], 0x0409);
  EXPECT_EQ(pairs[1], 1200);
}

// The paths miss at three depths: an entry absent from a table that exists, a table for another
// language, and an unknown name at the top.
TEST(Version, AbsentEntriesAndFilesFail) {
  auto buffer = version_buffer(SAMPLE_MODULE);
  ASSERT_FALSE(buffer.empty());
  void* p = nullptr;
  UINT n = 0;
  for (const char* path :
       {"\\StringFileInfo\\040904B0\\Comments", "\\StringFileInfo\\040704B0\\CompanyName", "\\Nothing"})
    EXPECT_FALSE(VerQueryValueA(buffer.data(), path, &p, &n)) << path;

  // The running test program is a file that exists but holds no version record, so its error must
  // differ from that of a missing file.
  char program[4096];
  GetModuleFileNameA(nullptr, program, sizeof program);
  struct {
    std::string path;
    LONG error;
  } files[] = {{"/nonexistent/Module.so", ERROR_FILE_NOT_FOUND}, {program, ERROR_RESOURCE_TYPE_NOT_FOUND}};
  for (auto& f : files) {
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeA(f.path.c_str(), nullptr), 0u) << f.path;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(f.error)) << f.path;
  }
}

TEST(Version, TooSmallABufferIsRefusedAndLeftAlone) {
  DWORD size = GetFileVersionInfoSizeA(SAMPLE_MODULE, nullptr);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> buffer(size, 0xAB);
  // The buffer really has room for the whole record and only the stated size is one byte short, so
  // the refusal must rest on that number.
  EXPECT_FALSE(GetFileVersionInfoA(SAMPLE_MODULE, 0, size - 1, buffer.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Every byte must still hold the fill value, so not even a part of the record may have been
  // copied.
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAB), static_cast<long>(size));
}

TEST(Version, TheWalkerStaysInsideCutOrDamagedRecords) {
  auto buffer = version_buffer(SAMPLE_MODULE);
  ASSERT_FALSE(buffer.empty());
  WORD record_size;
  // The record begins with its own length as a 16-bit value. That length, not the buffer's, sets
  // the bounds for the cuts.
  std::memcpy(&record_size, buffer.data(), 2);
  const char* deep = "\\StringFileInfo\\040904B0\\OLESelfRegister";
  // The whole record must hold the entry, or the misses below would prove nothing.
  ASSERT_TRUE(innkeep::find_version_value({buffer.data(), record_size}, deep));
  // Each cut copy says it is as long as it is, so the walker must check every inner node; the
  // copy's buffer is exactly that long, so any read past it is caught.
  size_t found_from = record_size;
  // Starts at 6 because a node opens with three 16-bit fields: its length, its value's length and
  // its type.
  for (size_t cut = 6; cut < record_size; ++cut) {
    std::vector<BYTE> copy(buffer.begin(), buffer.begin() + cut);
    WORD length = static_cast<WORD>(cut);
    std::memcpy(copy.data(), &length, 2);
    auto value = innkeep::find_version_value(copy, deep);
    if (value) {
      EXPECT_LE(value->offset + value->size, cut);
      found_from = std::min(found_from, cut);
    } else {
      // Cuts only grow, so a miss after a hit would mean that the walker lost an entry that
      // already fitted.
      EXPECT_LT(cut, found_from) << "once the entry fits, it is found";
    }
  }
  EXPECT_LT(found_from, size_t{record_size}) << "the entry is found before the record's end (VarFileInfo follows)";
  std::vector<BYTE> damaged(buffer.begin(), buffer.begin() + record_size);
  damaged[0] = 0xFF;  // the root claims more bytes than there are
  damaged[1] = 0xFF;
  EXPECT_FALSE(innkeep::find_version_value(damaged, "\\"));
}

}  // namespace
