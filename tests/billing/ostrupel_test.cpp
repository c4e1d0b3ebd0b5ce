// ReservationBilling: each booking delivered to it is shown as its summary in one notice with
// the caption "Ostrupel", answered here through the desktop, and Reserve answers what the
// summary's read answered; a read that fails shows nothing. Installed as a subscriber of the event
// class, it shows a Reservation published through the services' event object.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/codepage.h>
#include <innkeep/com_ptr.h>
#include <innkeep/internal/catalog.h>
#include <innkeep/internal/module_installation.h>
#include <innkeep/module.h>
#include <innkeep/object_context.h>

#include <gtest/gtest.h>

#include <Bravinstel.h>
#include <Ostrupel.h>
#include <Quorvath.h>
#include <string>

#include <innkeep/internal/event_class_factory.h>
#include "notice_testing.h"

namespace {

using innkeep::ComPtr;
using innkeep::test::desktop_tool;
using innkeep::test::desktop_windows;
using Record = innkeep::test::SummaryRecord;
using Delivery = innkeep::test::NoticeCall;

// Gives each test a freshly created billing object and a running desktop. The order matters: COM
// first, then the registrations, then the object that needs them, and the desktop last.
class BillingNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(innkeep::register_builtin_classes(), S_OK);
    // OSTRUPELLib refers to BRAVINSTELLib for IReservationSystem.
    for (const char* path : {BRAVINSTEL_PATH, OSTRUPEL_PATH, QUORVATH_PATH}) {
      HMODULE module = LoadLibraryA(path);
      ASSERT_NE(module, nullptr) << path;
      // Recorded before registration is tried, so TearDown, which runs even after a fatal failure
      // in SetUp, still frees this module.
      modules_.push_back(module);
      auto register_server = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
      // Registration has to come before the CoCreateInstance below, which finds the billing class
      // by its CLSID.
      ASSERT_EQ(register_server(), S_OK) << path;
    }
    ASSERT_EQ(CoCreateInstance(CLSID_ReservationBilling, nullptr, CLSCTX_INPROC_SERVER, IID_IReservationSystem,
                               reinterpret_cast<void**>(&billing_)),
              S_OK);
    ASSERT_EQ(desktop_tool({"start"}).status, 0);
  }
  void TearDown() override {
    // The object's code lives in one of `modules_`, so its last reference must go before the
    // modules are freed and before CoUninitialize.
    billing_ = nullptr;
    EXPECT_EQ(desktop_tool({"stop"}).status, 0);
    for (HMODULE module : modules_) FreeLibrary(module);
    CoUninitialize();
  }

  static void answer_notice(const std::string& text) { innkeep::test::answer_notice("Ostrupel", text); }

  ComPtr<IReservationSystem> billing_;
  std::vector<HMODULE> modules_;
};

// One row: what the record's summary read returns, the text it hands out, and the text the notice
// must then show.
struct Booking {
  const char* name;
  HRESULT read;
  const char16_t* summary;
  const char* shown;  // null: no notice
};

class BillingBookings : public BillingNotice, public ::testing::WithParamInterface<Booking> {};

TEST_P(BillingBookings, TheSummaryIsShownOnlyWhenItReadsAndTheReadsResultIsReturned) {
  ComPtr<Record> record;
  record.Attach(new Record(GetParam().read, GetParam().summary));
  // The call is handed over as a lambda so that the test can answer the notice first and ask for
  // the result afterwards.
  Delivery delivery([&] { return billing_->Reserve(record.Get()); });
  if (GetParam().shown) {
    ASSERT_NO_FATAL_FAILURE(answer_notice(GetParam().shown));
  }
  // The read's own HRESULT must come back unchanged: S_FALSE is not turned into S_OK, nor
  // E_ACCESSDENIED into a general failure.
  ASSERT_EQ(delivery.result(), GetParam().read);
  EXPECT_EQ(record->summary_reads, 1);
  EXPECT_TRUE(desktop_windows().empty()) << "no notice is left, or none was shown";
}

// S_FALSE is a success code, so "partly" is still shown; the two failure codes expect no notice.
// The first row has characters outside ASCII, so it also covers the conversion from UTF-16 to the
// notice's text.
INSTANTIATE_TEST_SUITE_P(
    Reads, BillingBookings,
    ::testing::Values(Booking{"Summary", S_OK,
                              u"Reservation Summary Details:\n  Hotel Name:     H\u00f4tel \u6771\u4eac",
                              "Reservation Summary Details:\n  Hotel Name:     H\u00f4tel \u6771\u4eac"},
                      Booking{"SuccessCodeOfTheRead", S_FALSE, u"partly", "partly"},
                      Booking{"FailedRead", E_ACCESSDENIED, u"", nullptr},
                      Booking{"FailedWithTheSystemsOwnCode", hresult(0x8004FFFF), u"", nullptr}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(BillingNotice, ReserveThroughTheDispatchSideIsTheSameCall) {
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(billing_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  // A writable array, because LPOLESTR points to non-const characters and a literal would not
  // convert.
  OLECHAR name[] = u"Reserve";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 1);
  ComPtr<Record> record;
  record.Attach(new Record(S_OK, u"by dispatch"));
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_DISPATCH;
  // The VARIANT borrows the pointer without an AddRef, so it must not be cleared with
  // VariantClear. `record`, `argument` and `params` are declared before `delivery` and so outlive
  // it, which the lambda's captures by reference rely on.
  argument.pdispVal = record.Get();
  // One positional argument and no named ones.
  DISPPARAMS params{&argument, nullptr, 1, 0};
  Delivery delivery(
      [&] { return dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr); });
  ASSERT_NO_FATAL_FAILURE(answer_notice("by dispatch"));
  EXPECT_EQ(delivery.result(), S_OK);
}

TEST_F(BillingNotice, ABookingPublishedThroughTheEventClassReachesItAsASubscriber) {
  using namespace innkeep::catalog;
  // The application comes first, because both installations and the subscription refer to it by
  // name.
  create_application({"Billing"});
  install(event_class_installation(BRAVINSTEL_PATH, "Billing", ""));
  install(module_installation(OSTRUPEL_PATH, "Billing", {}));
  // This links the event class to the billing class for IReservationSystem. The publisher below is
  // asked only for the event class and never names its subscriber.
  add_subscription(
      {"Billing", CLSID_ReservationSystemEventClass, IID_IReservationSystem, CLSID_ReservationBilling, true, 0});
  ComPtr<IClassFactory> factory;
  // The factory comes from the event services, so Reserve on the object it creates is a
  // publication and not a direct call on `billing_`.
  ASSERT_EQ(innkeep::services::event_class_object(CLSID_ReservationSystemEventClass, IID_IClassFactory,
                                                  reinterpret_cast<void**>(&factory)),
            S_OK);
  ComPtr<IReservationSystem> publisher;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IReservationSystem, reinterpret_cast<void**>(&publisher)), S_OK);

  ComPtr<IReservation> record;
  // A real Reservation here, where the other tests deliver a stand-alone Record.
  ASSERT_EQ(CoCreateInstance(CLSID_Reservation, nullptr, CLSCTX_INPROC_SERVER, IID_IReservation,
                             reinterpret_cast<void**>(&record)),
            S_OK);
  BSTR hotel = SysAllocString(u"Grand Hotel");
  EXPECT_EQ(record->put_HotelName(hotel), S_OK);
  // The setter has stored its own copy, so the caller's BSTR can go at once.
  SysFreeString(hotel);
  BSTR summary = nullptr;
  ASSERT_EQ(record->get_Summary(&summary), S_OK);
  // The expected text is taken from the record itself. With only the hotel name set it still has
  // all six labels, five of them with nothing after them.
  const std::string shown = innkeep::to_utf8(summary);
  SysFreeString(summary);

  // Delivered through the publisher, so the notice can appear only if the subscription leads to
  // the billing class.
  Delivery delivery([&] { return publisher->Reserve(record.Get()); });
  ASSERT_NO_FATAL_FAILURE(answer_notice(shown));
  EXPECT_EQ(delivery.result(), S_OK) << "the event service's report: its one subscriber succeeded";
}

TEST_F(BillingNotice, ItAnswersTheEventInterfaceAndDispatchOnly) {
  for (const IID* refused : {&IID_IObjectControl, &IID_IReservation, &IID_IClassFactory}) {
    // Starts as a non-null value, so the check below shows that a refused QueryInterface sets the
    // pointer to null.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(billing_->QueryInterface(*refused, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
  }
  ComPtr<IUnknown> identity;
  ASSERT_EQ(billing_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // COM identity: asking for IUnknown gives the same address as the IReservationSystem pointer the
  // fixture holds.
  EXPECT_EQ(static_cast<void*>(identity.Get()), static_cast<void*>(billing_.Get()));
}

TEST_F(BillingNotice, ABookingWithoutARecordIsRefusedWithoutANotice) {
  // Called directly and not through a Delivery: no notice is expected, so there is nothing to
  // answer while the call runs.
  EXPECT_EQ(billing_->Reserve(nullptr), E_POINTER);
  EXPECT_TRUE(desktop_windows().empty());
}

}  // namespace
