// A Reservation served by another process, through its proxy, against a Reservation made here:
// every property, the summary byte for byte, and IDispatch's own calls. The server serves from
// an STA, or from the MTA (where the Reservation, an "Apartment" object, lives in its host STA).
#include <innkeep/activation.h>
#include <innkeep/bstr.h>
#include <innkeep/variant.h>

#include <string>

#include "../../reservation/reservation_properties.h"
#include "cross_process_fixture.h"

namespace innkeep::test {
namespace {

using reservation_test::kProperties;
using reservation_test::kSampleTexts;
using reservation_test::Property;
using Text = reservation_test::Text;

// Sets the same values on a proxy and on an in-process object of the same class, so that the
// expected results come from the twin instead of from literals.
class ReservationAcrossProcesses : public CrossProcess, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    CrossProcess::SetUp();
    // A failed ASSERT in the base's SetUp returns from that function only, so the failure has to
    // be looked for here.
    if (HasFatalFailure()) return;
    server_ = std::make_unique<ExportServer>(Served{.object = "reservation", .apartment = GetParam()});
    // The server's constructor reports trouble as a test failure and still returns, so this check
    // is what stops the setup.
    ASSERT_FALSE(HasFailure());
    remote_ = imported<IReservation>(*server_);
    ASSERT_TRUE(remote_);
    ASSERT_EQ(CoCreateInstance(CLSID_Reservation, nullptr, CLSCTX_INPROC_SERVER, IID_IReservation,
                               twin_.ReleaseAndGetVoidAddress()),
              S_OK);
  }
  void TearDown() override {
    // The proxy goes while its server still runs, and both objects go before the base class frees
    // the module and leaves the apartment.
    remote_ = nullptr;
    twin_ = nullptr;
    server_.reset();
    CrossProcess::TearDown();
  }

  std::unique_ptr<ExportServer> server_;
  ComPtr<IReservation> remote_;  // the server's
  ComPtr<IReservation> twin_;    // this process's, given the same values
};

INSTANTIATE_TEST_SUITE_P(ServerApartments, ReservationAcrossProcesses, ::testing::Values("sta", "mta"),
                         [](const auto& p) { return std::string(p.param); });

TEST_P(ReservationAcrossProcesses, EveryPropertyReadsBackAsItDoesInProcess) {
  for (const Property& p : kProperties) {
    for (const std::u16string& value : kSampleTexts) {
      Text sent(value);
      // The table holds pointers to member functions, so one entry drives the proxy and the twin
      // alike.
      ASSERT_EQ((remote_.Get()->*p.put)(sent.get()), S_OK) << p.name << ", " << value.size() << " units";
      ASSERT_EQ((twin_.Get()->*p.put)(sent.get()), S_OK) << p.name;
      Text through, direct;
      ASSERT_EQ((remote_.Get()->*p.get)(through.out()), S_OK) << p.name;
      ASSERT_EQ((twin_.Get()->*p.get)(direct.out()), S_OK) << p.name;
      EXPECT_EQ(through.str(), direct.str()) << p.name << ", " << value.size() << " units";
    }
    ASSERT_EQ((remote_.Get()->*p.put)(nullptr), S_OK) << p.name << ": a null BSTR travels as one";
    Text cleared;
    ASSERT_EQ((remote_.Get()->*p.get)(cleared.out()), S_OK) << p.name;
    EXPECT_EQ(cleared.str(), u"") << p.name;
  }
}

TEST_P(ReservationAcrossProcesses, TheSummaryIsByteForByteTheInProcessOne) {
  size_t i = 0;
  for (const Property& p : kProperties) {
    ++i;
    // The sample index wraps round, but the run of # grows by one with each property, so a sample
    // used again still gives a different value. The first property takes sample 1 with one #, the
    // second sample 2 with two, as long as there are that many samples.
    Text value(kSampleTexts[i % std::size(kSampleTexts)] + std::u16string(i, u'#'));
    ASSERT_EQ((remote_.Get()->*p.put)(value.get()), S_OK) << p.name;
    ASSERT_EQ((twin_.Get()->*p.put)(value.get()), S_OK) << p.name;
  }
  Text through, direct;
  ASSERT_EQ(remote_->get_Summary(through.out()), S_OK);
  ASSERT_EQ(twin_->get_Summary(direct.out()), S_OK);
  // Counted in bytes, because a length in UTF-16 units would round an odd last byte away.
  ASSERT_EQ(SysStringByteLen(through.get()), SysStringByteLen(direct.get()));
  EXPECT_EQ(through.str(), direct.str());
}

TEST_P(ReservationAcrossProcesses, DispatchNamesAndInvokesThroughTheProxy) {
  UINT count = 0;
  ASSERT_EQ(remote_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  for (const Property& p : kProperties) {
    // Widens the name char by char, which is right for ASCII names only. The copy also gives the
    // writable buffer that LPOLESTR asks for.
    std::u16string name(p.name, p.name + std::char_traits<char>::length(p.name));
    LPOLESTR names[] = {name.data()};
    DISPID through = 0, direct = 0;
    ASSERT_EQ(remote_->GetIDsOfNames(IID_NULL, names, 1, 0, &through), S_OK) << p.name;
    ASSERT_EQ(twin_->GetIDsOfNames(IID_NULL, names, 1, 0, &direct), S_OK) << p.name;
    // Ids from the proxy must equal the in-process ones, and the put and get below then use the id
    // that came through the proxy.
    EXPECT_EQ(through, direct) << p.name;

    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(u"Mönchsweg 7\u00A0\u4E2D");
    // IDispatch wants the new value of a property put passed as a named argument with this id,
    // hence one argument and one named argument in the DISPPARAMS.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&value, &named, 1, 1};
    EXPECT_EQ(remote_->Invoke(through, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK)
        << p.name;
    // The caller still owns its arguments after Invoke. The check above is an EXPECT, so the
    // string is freed even when the put fails.
    VariantClear(&value);

    VARIANT got;
    VariantInit(&got);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(remote_->Invoke(through, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &got, nullptr, nullptr), S_OK)
        << p.name;
    // The tag must be known before bstrVal is read, since the VARIANT's value is a union.
    ASSERT_EQ(got.vt, VT_BSTR) << p.name;
    EXPECT_EQ(std::u16string(got.bstrVal, SysStringLen(got.bstrVal)), u"Mönchsweg 7\u00A0\u4E2D") << p.name;
    VariantClear(&got);
  }
  std::u16string unknown = u"RoomNumber";
  LPOLESTR names[] = {unknown.data()};
  DISPID id = 0;
  EXPECT_EQ(remote_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  // The id started as 0, so this shows that the failing call wrote its answer through the proxy as
  // well.
  EXPECT_EQ(id, DISPID_UNKNOWN);
}

// Both reads go to the same remote object, so no twin is needed: Invoke and the vtable method must
// give the same text, here with a non-ASCII city in the object.
TEST_P(ReservationAcrossProcesses, TheSummaryThroughInvokeIsTheOneThroughTheVtable) {
  Text city(u"Åre");
  ASSERT_EQ(remote_->put_City(city.get()), S_OK);
  std::u16string name = u"Summary";
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  ASSERT_EQ(remote_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  VARIANT got;
  VariantInit(&got);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(remote_->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &got, nullptr, nullptr), S_OK);
  ASSERT_EQ(got.vt, VT_BSTR);
  Text summary;
  ASSERT_EQ(remote_->get_Summary(summary.out()), S_OK);
  // Built from the BSTR's own length, so that a null character inside would not cut the comparison
  // short.
  EXPECT_EQ(std::u16string(got.bstrVal, SysStringLen(got.bstrVal)), summary.str());
  VariantClear(&got);
}

}  // namespace
}  // namespace innkeep::test
