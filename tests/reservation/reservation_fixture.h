#pragma once
// Loads Quorvath from the build, registers it into the test's root and creates Reservations
// through activation, as the desk and the test client do.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>
#include <innkeep/module.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Quorvath.h>

#include "reservation_properties.h"

namespace reservation_test {

class ReservationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    module_ = LoadLibraryA(QUORVATH_PATH);
    ASSERT_NE(module_, nullptr);
    auto register_server = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllRegisterServer"));
    ASSERT_NE(register_server, nullptr);
    ASSERT_EQ(register_server(), S_OK);
  }
  void TearDown() override {
    for (IReservation* r : made_) r->Release();
    FreeLibrary(module_);
    CoUninitialize();
  }

  IReservation* make() {
    IReservation* r = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Reservation, nullptr, CLSCTX_INPROC_SERVER, IID_IReservation,
                               reinterpret_cast<void**>(&r)),
              S_OK);
    if (r != nullptr) made_.push_back(r);
    return r;
  }

  HMODULE module_ = nullptr;
  std::vector<IReservation*> made_;
};

}  // namespace reservation_test
