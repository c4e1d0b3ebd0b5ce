// ReservationBilling: each booking delivered to it is shown as its summary in one notice with
// the caption "Ostrupel", answered here through the desktop, and Reserve answers what the
// summary's read answered; a read that fails shows nothing. Installed as a subscriber of the event
// class, it shows a Reservation published through the services' event object.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/codepage.h>
#include <innkeep/com_object.h>
#include <innkeep/com_ptr.h>
#include <innkeep/internal/catalog.h>
#include <innkeep/internal/module_installation.h>
#include <innkeep/module.h>
#include <innkeep/object_context.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <Bravinstel.h>
#include <Ostrupel.h>
#include <Quorvath.h>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <innkeep/internal/event_class_factory.h>
#include "child_process.h"
#include "undispatched.h"

namespace {

using innkeep::ComObject;
using innkeep::ComPtr;
using innkeep::test::desktop_tool;
using nlohmann::json;

// A record whose Summary reads as the test says; nothing else of it is read.
class Record final : public ComObject<innkeep::test::Undispatched<IReservation>, innkeep::AlsoAnswers<IDispatch>> {
 public:
  Record(HRESULT result, std::u16string summary) : result_(result), summary_(std::move(summary)) {}
  int summary_reads = 0;

  HRESULT STDMETHODCALLTYPE get_Summary(BSTR* pSummary) override {
    ++summary_reads;
    *pSummary = SUCCEEDED(result_) ? SysAllocString(summary_.c_str()) : nullptr;
    return result_;
  }
  HRESULT STDMETHODCALLTYPE get_HotelName(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_HotelName(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_City(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_City(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_StateProvince(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_StateProvince(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Country(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Country(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ArrivalDate(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ArrivalDate(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DepartureDate(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DepartureDate(BSTR) override { return E_NOTIMPL; }

 private:
  HRESULT result_;
  std::u16string summary_;
};

// A delivery on a thread of its own, which a notice blocks until it is answered.
class Delivery {
 public:
  template <class Call>
  explicit Delivery(Call call)
      : thread_([this, call] {
          CoInitializeEx(nullptr, COINIT_MULTITHREADED);
          done_.set_value(call());
          CoUninitialize();
        }) {}
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  // A delivery still blocked in a notice is let go by ending the desktop, which ends the box.
  ~Delivery() {
    if (!result()) desktop_tool({"stop"});
    thread_.join();
  }

  // What the call answered, once it has returned within a generous bound.
  std::optional<HRESULT> result() {
    if (!answer_) {
      if (future_.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
      answer_ = future_.get();
    }
    return answer_;
  }

 private:
  std::promise<HRESULT> done_;
  std::future<HRESULT> future_ = done_.get_future();
  std::optional<HRESULT> answer_;
  std::thread thread_;
};

class BillingNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(innkeep::register_builtin_classes(), S_OK);
    // OSTRUPELLib refers to BRAVINSTELLib for IReservationSystem.
    for (const char* path : {BRAVINSTEL_PATH, OSTRUPEL_PATH, QUORVATH_PATH}) {
      HMODULE module = LoadLibraryA(path);
      ASSERT_NE(module, nullptr) << path;
      modules_.push_back(module);
      auto register_server = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
      ASSERT_EQ(register_server(), S_OK) << path;
    }
    ASSERT_EQ(CoCreateInstance(CLSID_ReservationBilling, nullptr, CLSCTX_INPROC_SERVER, IID_IReservationSystem,
                               reinterpret_cast<void**>(&billing_)),
              S_OK);
    ASSERT_EQ(desktop_tool({"start"}).status, 0);
  }
  void TearDown() override {
    billing_ = nullptr;
    EXPECT_EQ(desktop_tool({"stop"}).status, 0);
    for (HMODULE module : modules_) FreeLibrary(module);
    CoUninitialize();
  }

  // The windows on the desktop.
  static json windows() {
    auto listed = desktop_tool({"list", "--json"});
    EXPECT_EQ(listed.status, 0) << listed.output;
    return listed.status == 0 ? json::parse(listed.output) : json::array();
  }

  // Waits for the notice, checks it is the one box on the desktop, and answers it.
  static void answer_notice(const std::string& text) {
    auto found = desktop_tool({"wait", "--caption", "Ostrupel", "--timeout", "60", "--json"});
    ASSERT_EQ(found.status, 0) << found.output;
    json box = json::parse(found.output);
    EXPECT_EQ(box["kind"], "box");
    EXPECT_EQ(box["text"], text);
    EXPECT_EQ(box["owner"], nullptr);
    EXPECT_EQ(box["icon"], "");
    ASSERT_EQ(box["buttons"].size(), 1u);
    EXPECT_EQ(box["buttons"][0]["text"], "OK");
    EXPECT_EQ(windows().size(), 1u) << "one notice";
    EXPECT_EQ(desktop_tool({"answer", std::to_string(box["id"].get<int>()), "ok"}).status, 0);
  }

  ComPtr<IReservationSystem> billing_;
  std::vector<HMODULE> modules_;
};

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
  Delivery delivery([&] { return billing_->Reserve(record.Get()); });
  if (GetParam().shown) {
    ASSERT_NO_FATAL_FAILURE(answer_notice(GetParam().shown));
  }
  ASSERT_EQ(delivery.result(), GetParam().read);
  EXPECT_EQ(record->summary_reads, 1);
  EXPECT_TRUE(windows().empty()) << "no notice is left, or none was shown";
}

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
  argument.pdispVal = record.Get();
  DISPPARAMS params{&argument, nullptr, 1, 0};
  Delivery delivery(
      [&] { return dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr); });
  ASSERT_NO_FATAL_FAILURE(answer_notice("by dispatch"));
  EXPECT_EQ(delivery.result(), S_OK);
}

TEST_F(BillingNotice, ABookingPublishedThroughTheEventClassReachesItAsASubscriber) {
  using namespace innkeep::catalog;
  create_application({"Billing"});
  install(event_class_installation(BRAVINSTEL_PATH, "Billing", ""));
  install(module_installation(OSTRUPEL_PATH, "Billing", {}));
  add_subscription(
      {"Billing", CLSID_ReservationSystemEventClass, IID_IReservationSystem, CLSID_ReservationBilling, true, 0});
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(innkeep::services::event_class_object(CLSID_ReservationSystemEventClass, IID_IClassFactory,
                                                  reinterpret_cast<void**>(&factory)),
            S_OK);
  ComPtr<IReservationSystem> publisher;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IReservationSystem, reinterpret_cast<void**>(&publisher)), S_OK);

  ComPtr<IReservation> record;
  ASSERT_EQ(CoCreateInstance(CLSID_Reservation, nullptr, CLSCTX_INPROC_SERVER, IID_IReservation,
                             reinterpret_cast<void**>(&record)),
            S_OK);
  BSTR hotel = SysAllocString(u"Grand Hotel");
  EXPECT_EQ(record->put_HotelName(hotel), S_OK);
  SysFreeString(hotel);
  BSTR summary = nullptr;
  ASSERT_EQ(record->get_Summary(&summary), S_OK);
  const std::string shown = innkeep::to_utf8(summary);
  SysFreeString(summary);

  Delivery delivery([&] { return publisher->Reserve(record.Get()); });
  ASSERT_NO_FATAL_FAILURE(answer_notice(shown));
  EXPECT_EQ(delivery.result(), S_OK) << "the event service's report: its one subscriber succeeded";
}

TEST_F(BillingNotice, ItAnswersTheEventInterfaceAndDispatchOnly) {
  for (const IID* refused : {&IID_IObjectControl, &IID_IReservation, &IID_IClassFactory}) {
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(billing_->QueryInterface(*refused, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
  }
  ComPtr<IUnknown> identity;
  ASSERT_EQ(billing_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(static_cast<void*>(identity.Get()), static_cast<void*>(billing_.Get()));
}

TEST_F(BillingNotice, ABookingWithoutARecordIsRefusedWithoutANotice) {
  EXPECT_EQ(billing_->Reserve(nullptr), E_POINTER);
  EXPECT_TRUE(windows().empty());
}

}  // namespace
