// Entries of the platform that allocate as they work: when memory runs out they fail as their
// kind of entry fails, with ERROR_OUTOFMEMORY as the last error, and std::bad_alloc never
// reaches a caller that may be C.
#include <gtest/gtest.h>
#include <innkeep/codepage.h>
#include <innkeep/debug_output.h>
#include <innkeep/format_message.h>
#include <innkeep/guid.h>
#include <innkeep/module.h>
#include <innkeep/unknown.h>
#include <innkeep/win32_error.h>

#include <functional>
#include <string>

#include "refused_allocations.h"

namespace {

using innkeep::test::RefusedAllocations;

// A text long enough that no string keeps it inside itself.
constexpr const char* kText = "a text of more than a few characters";
constexpr const char16_t* kWideText = u"a text of more than a few characters";

struct Entry {
  const char* name;
  std::function<bool()> failed;  // calls the entry; true when it reported a failure
};

const Entry kEntries[] = {
    {"MultiByteToWideChar", [] { return MultiByteToWideChar(CP_UTF8, 0, kText, -1, nullptr, 0) == 0; }},
    {"WideCharToMultiByte",
     [] { return WideCharToMultiByte(CP_UTF8, 0, kWideText, -1, nullptr, 0, nullptr, nullptr) == 0; }},
    {"FormatMessageA",
     [] {
       char text[512];
       return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(E_OUTOFMEMORY), 0, text, sizeof text, nullptr) == 0;
     }},
    {"FormatMessageW",
     [] {
       char16_t text[512];
       return FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(E_OUTOFMEMORY), 0, text, 512, nullptr) == 0;
     }},
    {"ModuleHandleFromAddress", [] { return ModuleHandleFromAddress(nullptr) == nullptr; }},
    // Debugger output returns nothing; a failure shows only in the last error.
    {"OutputDebugStringA",
     [] {
       OutputDebugStringA(kText);
       return true;
     }},
    {"OutputDebugStringW",
     [] {
       OutputDebugStringW(kWideText);
       return true;
     }},
};

TEST(EntriesOutOfMemory, FailWithTheirResultAndLeaveTheLastError) {
  innkeep::DebugOutputCapture capture;  // so that debugger output is wanted and written
  for (const Entry& entry : kEntries) {
    SCOPED_TRACE(entry.name);
    SetLastError(ERROR_SUCCESS);
    bool failed = false;
    EXPECT_NO_THROW({
      RefusedAllocations refused;
      failed = entry.failed();
    });
    EXPECT_TRUE(failed);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  }
  EXPECT_EQ(capture.text(), "") << "nothing half-written reaches the debugger output";
}

TEST(EntriesOutOfMemory, StringFromGUID2AllocatesNothing) {
  OLECHAR text[39];
  int written = 0;
  {
    RefusedAllocations refused;
    written = StringFromGUID2(IID_IUnknown, text, 39);
  }
  EXPECT_EQ(written, 39);
  EXPECT_EQ(std::u16string(text), u"{00000000-0000-0000-C000-000000000046}");
}

TEST(EntriesOutOfMemory, TheEntriesWorkWhenMemoryIsThere) {
  for (const Entry& entry : kEntries) {
    SCOPED_TRACE(entry.name);
    SetLastError(ERROR_SUCCESS);
    entry.failed();
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  }
}

}  // namespace
