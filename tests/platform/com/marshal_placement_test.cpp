// Objects placed by their class's threading model at creation: an object that belongs in
// another apartment than its creator's is made there, and the creator gets a proxy.
#include <innkeep/activation.h>
#include <innkeep/registry.h>

#include <cstring>
#include <future>
#include <tuple>

#include "marshal_fixture.h"

namespace innkeep::test {
namespace {

struct PlacementCase {
  const char* name;
  const char* model;
  COINIT creator;
  bool elsewhere;  // made in another apartment than the creator's
};

class Placement : public Marshaling, public ::testing::WithParamInterface<PlacementCase> {
 protected:
  void register_placed(const char* model) {
    std::string server = "CLSID\\" + guid_to_string(CLSID_TestPlaced) + "\\InprocServer32";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, server.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::string path = MARSHAL_TEST_PS_PATH;
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>(path.size() + 1));
    RegSetValueExA(key, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model),
                   static_cast<DWORD>(std::strlen(model) + 1));
    RegCloseKey(key);
  }
};

TEST_P(Placement, AnObjectLivesWhereItsModelSays) {
  const PlacementCase& c = GetParam();
  register_placed(c.model);
  auto created = std::async(std::launch::async, [&] {
    CoInitializeEx(nullptr, c.creator);
    ComPtr<ITestRelay> relay;
    HRESULT hr = CoCreateInstance(CLSID_TestPlaced, nullptr, CLSCTX_INPROC_SERVER, IID_ITestRelay,
                                  relay.ReleaseAndGetVoidAddress());
    LONG reached = 0;
    if (SUCCEEDED(hr)) hr = relay->Relay(nullptr, 0, &reached);
    bool elsewhere = static_cast<DWORD>(reached) != GetCurrentThreadId();

    // An aggregated object cannot live in another apartment than its outer object.
    ComPtr<IUnknown> inner;
    HRESULT aggregated = CoCreateInstance(CLSID_TestPlaced, relay.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                          inner.ReleaseAndGetVoidAddress());
    relay = nullptr;
    CoUninitialize();
    return std::make_tuple(hr, elsewhere, aggregated);
  });
  ASSERT_EQ(created.wait_for(kBound), std::future_status::ready);
  auto [hr, elsewhere, aggregated] = created.get();
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(elsewhere, c.elsewhere);
  EXPECT_EQ(aggregated, CLASS_E_NOAGGREGATION);
}

INSTANTIATE_TEST_SUITE_P(Models, Placement,
                         ::testing::Values(PlacementCase{"apartment_from_mta", "Apartment", COINIT_MULTITHREADED, true},
                                           PlacementCase{"apartment_from_sta", "Apartment", COINIT_APARTMENTTHREADED,
                                                         false},
                                           PlacementCase{"free_from_sta", "Free", COINIT_APARTMENTTHREADED, true},
                                           PlacementCase{"free_from_mta", "Free", COINIT_MULTITHREADED, false},
                                           PlacementCase{"both_from_sta", "Both", COINIT_APARTMENTTHREADED, false},
                                           PlacementCase{"both_from_mta", "Both", COINIT_MULTITHREADED, false}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace innkeep::test
