#include <innkeep/apartment.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using innkeep::ApartmentKind;

TEST(Apartment, FirstCallJoinsFurtherCallsCountAndOtherKindIsRefused) {
  EXPECT_EQ(innkeep::current_apartment(), ApartmentKind::none);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(innkeep::current_apartment(), ApartmentKind::single_threaded);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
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

TEST(Apartment, ReservedArgumentMustBeNull) {
  int reserved = 0;
  EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
  EXPECT_EQ(innkeep::current_apartment(), ApartmentKind::none);
}

}  // namespace
