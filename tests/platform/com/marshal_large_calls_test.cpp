// Calls whose arguments or results are larger than one packet, into a Reservation in another
// apartment through the automation marshaler: the request, the reply, or both travel in several
// fragments and arrive whole.
#include <innkeep/activation.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/module.h>

#include <string>

#include "../../reservation/reservation_properties.h"
#include "long_text.h"
#include "marshal_fixture.h"
#include "rpc_fragments.h"

namespace innkeep::test {
namespace {

using reservation_test::Text;

// A Reservation made in the STA of `server_` (`object_`, for reading in its own apartment), and
// a proxy to it here.
class LargeCalls : public Marshaling {
 protected:
  void SetUp() override {
    Marshaling::SetUp();
    ASSERT_EQ(register_builtin_classes(), S_OK) << "the automation marshaler's class";
    quorvath_ = LoadLibraryA(QUORVATH_PATH);
    ASSERT_NE(quorvath_, nullptr);
    auto register_server = reinterpret_cast<HRESULT (*)()>(GetProcAddress(quorvath_, "DllRegisterServer"));
    ASSERT_NE(register_server, nullptr);
    ASSERT_EQ(register_server(), S_OK);
    std::vector<uint8_t> reference;
    ASSERT_EQ(run_in(server_.apartment(),
                     [&] {
                       HRESULT hr = CoCreateInstance(CLSID_Reservation, nullptr, CLSCTX_INPROC_SERVER, IID_IReservation,
                                                     object_.ReleaseAndGetVoidAddress());
                       if (SUCCEEDED(hr)) reference = marshaled(IID_IReservation, object_.Get());
                       return hr;
                     }),
              S_OK);
    ASSERT_EQ(unmarshal(reference, IID_IReservation, proxy_.ReleaseAndGetVoidAddress()), S_OK);
  }
  void TearDown() override {
    proxy_ = nullptr;
    EXPECT_EQ(run_in(server_.apartment(),
                     [&] {
                       object_ = nullptr;
                       return S_OK;
                     }),
              S_OK);
    server_.stop();
    if (quorvath_) FreeLibrary(quorvath_);
    Marshaling::TearDown();
  }

  // What the object holds as its hotel name, read in its own apartment.
  std::u16string hotel_name_on_the_object() {
    Text name;
    EXPECT_EQ(run_in(server_.apartment(), [&] { return object_->get_HotelName(name.out()); }), S_OK);
    return name.str();
  }

  HMODULE quorvath_ = nullptr;
  StaThread server_;
  ComPtr<IReservation> object_;
  ComPtr<IReservation> proxy_;
};

TEST_F(LargeCalls, ATextOfTwoHundredThousandCharactersGoesAndComesBackWhole) {
  const std::u16string sent_text = long_text(200000);
  Text sent(sent_text);
  ASSERT_EQ(proxy_->put_HotelName(sent.get()), S_OK);
  std::u16string on_object = hotel_name_on_the_object();
  ASSERT_EQ(on_object.size(), sent_text.size());
  EXPECT_TRUE(on_object == sent_text) << "the object holds what was sent";

  Text back;
  ASSERT_EQ(proxy_->get_HotelName(back.out()), S_OK);
  ASSERT_EQ(back.str().size(), sent_text.size());
  EXPECT_TRUE(back.str() == sent_text) << "the reply carries what the object holds";
}

// Around the fragment's size: a text whose request fits one packet, one that needs a second, and
// a summary that joins six long texts into a reply of many fragments.
TEST_F(LargeCalls, TextsAroundOneFragmentAndAReplyOfManyAllArriveAsSent) {
  for (size_t length : {size_t{32000}, size_t{32700}, size_t{32800}, size_t{65536}}) {
    Text sent(long_text(length));
    ASSERT_EQ(proxy_->put_City(sent.get()), S_OK) << length;
    Text back;
    ASSERT_EQ(proxy_->get_City(back.out()), S_OK) << length;
    EXPECT_TRUE(back.str() == sent.str()) << length;
  }

  ComPtr<IReservation> twin;
  ASSERT_EQ(CoCreateInstance(CLSID_Reservation, nullptr, CLSCTX_INPROC_SERVER, IID_IReservation,
                             twin.ReleaseAndGetVoidAddress()),
            S_OK);
  size_t i = 0;
  for (const auto& p : reservation_test::kProperties) {
    Text value(long_text(100000 + i++));
    ASSERT_EQ((proxy_.Get()->*p.put)(value.get()), S_OK) << p.name;
    ASSERT_EQ((twin.Get()->*p.put)(value.get()), S_OK) << p.name;
  }
  Text through, direct;
  ASSERT_EQ(proxy_->get_Summary(through.out()), S_OK);
  ASSERT_EQ(twin->get_Summary(direct.out()), S_OK);
  ASSERT_GT(direct.str().size(), 600000u);
  ASSERT_EQ(through.str().size(), direct.str().size());
  EXPECT_TRUE(through.str() == direct.str());
}

// A text whose request would pass the bound a peer joins is refused before it goes: the object
// keeps what it had, and the proxy serves the next call.
TEST_F(LargeCalls, ACallPastTheJoinedBoundFailsAndCostsTheObjectNothing) {
  Text kept(u"Grand H\u00f4tel");
  ASSERT_EQ(proxy_->put_HotelName(kept.get()), S_OK);
  {
    Text too_long(std::u16string(com::rpc_joined_body_limit / 2, u'\u00e9'));
    EXPECT_EQ(proxy_->put_HotelName(too_long.get()), E_INVALIDARG);
  }
  EXPECT_EQ(hotel_name_on_the_object(), kept.str());
  Text back;
  ASSERT_EQ(proxy_->get_HotelName(back.out()), S_OK);
  EXPECT_EQ(back.str(), kept.str());
}

}  // namespace
}  // namespace innkeep::test
