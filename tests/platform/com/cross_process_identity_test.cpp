// An object of another process keeps one identity here however its references arrive, and
// answers QueryInterface as the object itself does.
#include <innkeep/bstr.h>

#include <string>

#include "cross_process_fixture.h"

namespace innkeep::test {
namespace {

ComPtr<IUnknown> identity_of(IUnknown* object) {
  ComPtr<IUnknown> identity;
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddress()), S_OK);
  return identity;
}

struct TwoUnmarshalings {
  const char* name;
  Served served;
  size_t second;  // the reference the second unmarshaling reads
};

class IdentityAcrossProcesses : public CrossProcess, public ::testing::WithParamInterface<TwoUnmarshalings> {};

INSTANTIATE_TEST_SUITE_P(
    References, IdentityAcrossProcesses,
    ::testing::Values(TwoUnmarshalings{"MarshaledTwice", Served{.flags = "normal", .count = 2}, 1},
                      TwoUnmarshalings{"TableStrong", Served{.flags = "table-strong", .count = 1}, 0},
                      TwoUnmarshalings{"MarshaledTwiceFromTheMta", Served{.apartment = "mta", .count = 2}, 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_P(IdentityAcrossProcesses, TwoUnmarshalingsAreOneObject) {
  ExportServer server(GetParam().served);
  ComPtr<ITestCombiner> first = imported<ITestCombiner>(server);
  ComPtr<ITestCombiner> second = imported<ITestCombiner>(server, GetParam().second);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(identity_of(first.Get()).Get(), identity_of(second.Get()).Get());

  // An interface asked for through either is the same object too, and it works.
  ComPtr<ITestGate> gate;
  ASSERT_EQ(second->QueryInterface(IID_ITestGate, gate.ReleaseAndGetVoidAddress()), S_OK);
  EXPECT_EQ(identity_of(gate.Get()).Get(), identity_of(first.Get()).Get());
  LONG sum = 0;
  BSTR joined = nullptr;
  ASSERT_EQ(first->Combine(40, 2, nullptr, &sum, &joined), S_OK);
  EXPECT_EQ(sum, 42);
  SysFreeString(joined);
}

TEST_F(CrossProcess, InterfacesTheObjectLacksAreRefused) {
  struct Case {
    Served served;
    IID lacking;
  } cases[] = {
      {Served{.object = "gate"}, IID_ITestRelay},
      {Served{.object = "gate"}, IID_IReservation},
      {Served{.object = "reservation"}, IID_ITestCombiner},
  };
  for (const Case& c : cases) {
    ExportServer server(c.served);
    ComPtr<IUnknown> object = imported<IUnknown>(server);
    ASSERT_TRUE(object) << c.served.object;
    void* got = &server;  // must be cleared
    EXPECT_EQ(object->QueryInterface(c.lacking, &got), E_NOINTERFACE) << c.served.object;
    EXPECT_EQ(got, nullptr) << c.served.object;
    // Asked for again, the answer is the same: a refusal is not remembered as something else.
    EXPECT_EQ(object->QueryInterface(c.lacking, &got), E_NOINTERFACE) << c.served.object;
  }
}

}  // namespace
}  // namespace innkeep::test
