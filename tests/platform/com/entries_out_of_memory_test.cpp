// Apartments when memory runs out: CoInitializeEx fails with E_OUTOFMEMORY and leaves the thread
// in none, and the next call joins; the last CoUninitialize fails with the thread still in, and
// the next call leaves.
#include <gtest/gtest.h>
#include <innkeep/apartment.h>
#include <innkeep/win32_error.h>

#include <thread>

#include "refused_allocations.h"

namespace {

using innkeep::ApartmentKind;
using innkeep::test::RefusedAllocations;

struct Case {
  const char* name;
  DWORD flags;
  ApartmentKind kind;
};

const Case kKinds[] = {
    {"a single-threaded apartment", COINIT_APARTMENTTHREADED, ApartmentKind::single_threaded},
    {"the multi-threaded apartment", COINIT_MULTITHREADED, ApartmentKind::multi_threaded},
};

TEST(ComEntriesOutOfMemory, JoiningFailsAndLeavesTheThreadInNone) {
  for (const Case& c : kKinds) {
    SCOPED_TRACE(c.name);
    // A thread of its own, so that its queue (an STA's need) is made under the refusal too.
    std::thread([&] {
      HRESULT refused_result = S_OK;
      {
        RefusedAllocations refused;
        refused_result = CoInitializeEx(nullptr, c.flags);
      }
      EXPECT_EQ(refused_result, E_OUTOFMEMORY);
      EXPECT_EQ(innkeep::current_apartment(), ApartmentKind::none);
      EXPECT_EQ(CoInitializeEx(nullptr, c.flags), S_OK) << "not joined before";
      EXPECT_EQ(innkeep::current_apartment(), c.kind);
      DWORD inner_error = 0, last_error = 0;
      {
        RefusedAllocations refused;
        EXPECT_EQ(CoInitializeEx(nullptr, c.flags), S_FALSE) << "counting a join needs no memory";
        SetLastError(ERROR_SUCCESS);
        CoUninitialize();
        inner_error = GetLastError();
        CoUninitialize();
        last_error = GetLastError();
      }
      EXPECT_EQ(inner_error, static_cast<DWORD>(ERROR_SUCCESS)) << "counting a leave needs no memory";
      EXPECT_EQ(last_error, static_cast<DWORD>(ERROR_OUTOFMEMORY));
      EXPECT_EQ(innkeep::current_apartment(), c.kind) << "still in";
      CoUninitialize();
      EXPECT_EQ(innkeep::current_apartment(), ApartmentKind::none);
      EXPECT_EQ(CoInitializeEx(nullptr, c.flags), S_OK);
      CoUninitialize();
    }).join();
  }
}

}  // namespace
