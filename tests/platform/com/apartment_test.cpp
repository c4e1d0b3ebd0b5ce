/*
 * Checks how CoInitialize, CoInitializeEx and CoUninitialize move a thread into and out of an
 * apartment, judged by return codes, current_apartment() and the shared Apartment object.
 * Membership belongs to the thread, so a test that needs several fresh starts makes its calls on
 * new threads and joins them. Tests that join on the runner's own thread undo what succeeded
 * there, because other tests expect to begin with ApartmentKind::none. The shared pointers outlive
 * the membership, which lets a test ask torn_down() afterwards.
 */
#include <innkeep/internal/apartment_object.h>
#include <innkeep/thread.h>

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace {

using innkeep::ApartmentKind;

TEST(Apartment, FirstCallJoinsFurtherCallsCountAndOtherKindIsRefused) {
  EXPECT_EQ(innkeep::current_apartment(), ApartmentKind::none);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(innkeep::current_apartment(), ApartmentKind::single_threaded);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  // A refused call adds nothing to the count: S_OK and S_FALSE leave two calls to undo, not three.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();
  EXPECT_EQ(innkeep::current_apartment(), ApartmentKind::single_threaded) << "one more call to undo";
  CoUninitialize();
  EXPECT_EQ(innkeep::current_apartment(), ApartmentKind::none);
  CoUninitialize();  // an extra call is harmless
  EXPECT_EQ(innkeep::current_apartment(), ApartmentKind::none);
}

TEST(Apartment, EachThreadHasItsOwnMembership) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // Both start with values the new thread must overwrite, so a lambda that wrote nothing would
  // fail the checks.
  ApartmentKind seen = ApartmentKind::multi_threaded;
  HRESULT other = E_FAIL;
  std::thread([&] {
    seen = innkeep::current_apartment();
    other = CoInitialize(nullptr);
    CoUninitialize();
  }).join();
  EXPECT_EQ(seen, ApartmentKind::none);
  EXPECT_EQ(other, S_OK);
  EXPECT_EQ(innkeep::current_apartment(), ApartmentKind::multi_threaded);
  CoUninitialize();
}

TEST(Apartment, CoInitializeExResults) {
  constexpr DWORD sta = COINIT_APARTMENTTHREADED;
  constexpr DWORD mta = COINIT_MULTITHREADED;
  struct Case {
    const char* what;
    std::vector<DWORD> calls;
    std::vector<HRESULT> results;
    ApartmentKind kind;
  };
  // COINIT_MULTITHREADED is zero, so the kind hangs on the COINIT_APARTMENTTHREADED bit:
  // COINIT_DISABLE_OLE1DDE without it means the MTA.
  const Case cases[] = {
      {"an STA", {sta}, {S_OK}, ApartmentKind::single_threaded},
      {"the MTA", {mta}, {S_OK}, ApartmentKind::multi_threaded},
      {"the STA again", {sta, sta, sta}, {S_OK, S_FALSE, S_FALSE}, ApartmentKind::single_threaded},
      {"the MTA again", {mta, mta}, {S_OK, S_FALSE}, ApartmentKind::multi_threaded},
      {"STA, then MTA", {sta, mta}, {S_OK, RPC_E_CHANGED_MODE}, ApartmentKind::single_threaded},
      {"MTA, then STA", {mta, sta}, {S_OK, RPC_E_CHANGED_MODE}, ApartmentKind::multi_threaded},
      {"flags that change no kind",
       {sta | COINIT_DISABLE_OLE1DDE, sta | COINIT_SPEED_OVER_MEMORY},
       {S_OK, S_FALSE},
       ApartmentKind::single_threaded},
      {"MTA with flags", {COINIT_DISABLE_OLE1DDE, mta}, {S_OK, S_FALSE}, ApartmentKind::multi_threaded},
  };
  for (const Case& c : cases) {
    // A new thread starts outside an apartment, whatever the case before it did.
    std::thread([&] {
      std::vector<HRESULT> results;
      for (DWORD flags : c.calls) results.push_back(CoInitializeEx(nullptr, flags));
      EXPECT_EQ(results, c.results) << c.what;
      EXPECT_EQ(innkeep::current_apartment(), c.kind) << c.what;
      auto apartment = innkeep::apartment_of_this_thread();
      ASSERT_NE(apartment, nullptr) << c.what;
      EXPECT_EQ(apartment->kind(), c.kind) << c.what;
      EXPECT_EQ(apartment->thread(), c.kind == ApartmentKind::single_threaded ? GetCurrentThreadId() : 0u) << c.what;
      // S_FALSE is a success too and needs its own undo, while RPC_E_CHANGED_MODE does not: three
      // STA calls take three, STA then MTA takes one.
      for (HRESULT result : results) {
        if (SUCCEEDED(result)) CoUninitialize();
      }
      EXPECT_EQ(innkeep::current_apartment(), ApartmentKind::none) << c.what << ": each success undone";
      EXPECT_TRUE(apartment->torn_down()) << c.what;
    }).join();
  }
}

TEST(Apartment, EachStaIsAnApartmentOfItsOwnAndTheMtaIsShared) {
  std::shared_ptr<innkeep::Apartment> first_sta, second_sta, first_mta, second_mta;
  std::latch joined(4);
  // Holds the four members in place until the comparisons are done; if one MTA thread left before
  // the other joined, the two might not share an apartment.
  std::latch compared(1);
  auto member = [&](DWORD flags, std::shared_ptr<innkeep::Apartment>& seen) {
    // flags is copied because the parameter is gone once member returns, while seen refers to a
    // pointer in the test body.
    return std::thread([&, flags] {
      CoInitializeEx(nullptr, flags);
      seen = innkeep::apartment_of_this_thread();
      joined.count_down();
      compared.wait();
      CoUninitialize();
    });
  };
  std::thread threads[] = {member(COINIT_APARTMENTTHREADED, first_sta), member(COINIT_APARTMENTTHREADED, second_sta),
                           member(COINIT_MULTITHREADED, first_mta), member(COINIT_MULTITHREADED, second_mta)};
  joined.wait();
  EXPECT_NE(first_sta, second_sta);
  EXPECT_NE(first_sta->id(), second_sta->id());
  EXPECT_EQ(first_mta, second_mta);
  EXPECT_NE(first_mta->id(), first_sta->id());
  compared.count_down();
  // The members leave on their own threads, so torn_down() has its final answer only after these
  // joins.
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(first_sta->torn_down());
  EXPECT_TRUE(first_mta->torn_down()) << "its last member left";
}

TEST(Apartment, ReservedArgumentMustBeNull) {
  int reserved = 0;
  EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
  EXPECT_EQ(innkeep::current_apartment(), ApartmentKind::none);
}

}  // namespace
