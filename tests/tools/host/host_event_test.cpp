// Events whose subscribers live in a server application: each is made in the application's host,
// calls back into the publisher's record across processes while the publisher's STA waits for
// it, and a host that dies inside the delivery costs the publisher that one subscriber only.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/codepage.h>
#include <innkeep/com_object.h>
#include <innkeep/com_ptr.h>
#include <innkeep/internal/catalog.h>
#include <innkeep/internal/module_installation.h>
#include <innkeep/registry_key.h>
#include <innkeep/thread.h>

#include <gtest/gtest.h>
#include <signal.h>

#include <EventFixture.h>
#include <string>
#include <vector>

#include "fixture_registration.h"
#include "host_process.h"
#include "registry_process.h"
#include "temp_root.h"
#include "undispatched.h"

namespace {

using namespace innkeep;

constexpr const char* kHosted = "Subscribers";

// What the subscribers heard and on which thread; a record told to kills the subscribers' host
// while the call that reports to it is still open.
class Record final : public ComObject<test::Undispatched<IEventRecord>, AlsoAnswers<IDispatch>> {
 public:
  std::vector<std::string> heard;
  std::vector<DWORD> threads;
  bool kill_host = false;

  HRESULT STDMETHODCALLTYPE Heard(BSTR what) override {
    heard.push_back(to_utf8(what ? what : u""));
    threads.push_back(GetCurrentThreadId());
    if (kill_host) {
      kill_host = false;
      killed = test::host_pid(kHosted);
      if (killed != 0) kill(killed, SIGKILL);
    }
    return S_OK;
  }
  pid_t killed = 0;
};

class HostedSubscribers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(register_builtin_classes(), S_OK);  // the automation marshaler
    ASSERT_NO_FATAL_FAILURE(test::register_module(EVENT_FIXTURE_MODULE));
    for (const GUID* subscriber : {&CLSID_First, &CLSID_Second, &CLSID_Third}) {
      RegistryKey server;
      ASSERT_EQ(RegistryKey::create(HKEY_CLASSES_ROOT, "CLSID\\" + guid_to_string(*subscriber) + "\\InprocServer32",
                                    KEY_WRITE, server),
                ERROR_SUCCESS);
      ASSERT_EQ(server.set_text("ThreadingModel", "Both"), ERROR_SUCCESS);
    }
    catalog::Application hosted{kHosted, catalog::Activation::server};
    hosted.idle_seconds = 1;
    catalog::create_application(hosted);
    catalog::create_application({"Publishers"});
    catalog::install(catalog::module_installation(EVENT_FIXTURE_MODULE, kHosted, {"First", "Second"}));
    catalog::install(catalog::module_installation(EVENT_FIXTURE_MODULE, "Publishers", {"Third"}));
    catalog::install(catalog::event_class_installation(EVENT_FIXTURE_MODULE, "Publishers", "Announcer"));
    record_.Attach(new Record);
  }
  void TearDown() override {
    test::run_program(test::sibling_program("catalog"), {"stop", kHosted}, test::temp_root());
    CoUninitialize();
  }
  static void subscribe(const std::string& name, const GUID& subscriber, int64_t order) {
    catalog::add_subscription({name, CLSID_Announcer, IID_IEventSink, subscriber, true, order});
  }
  static ComPtr<IEventSink> publisher() {
    ComPtr<IEventSink> sink;
    EXPECT_EQ(CoCreateInstance(CLSID_Announcer, nullptr, CLSCTX_ALL, IID_IEventSink, sink.ReleaseAndGetVoidAddress()),
              S_OK);
    return sink;
  }
  ComPtr<Record> record_;
};

TEST_F(HostedSubscribers, ReadThePublishersRecordAcrossProcessesWhileItsApartmentWaits) {
  subscribe("first", CLSID_First, 1);
  subscribe("second", CLSID_Second, 2);
  ComPtr<IEventSink> sink = publisher();
  ASSERT_TRUE(sink);
  EXPECT_FALSE(test::hosted(kHosted));
  EXPECT_EQ(sink->Deliver(record_.Get(), 3), S_OK);
  EXPECT_EQ(record_->heard, (std::vector<std::string>{"First 3", "Second 3"}));
  EXPECT_TRUE(test::hosted(kHosted)) << "the subscribers were made in their application's host";
  EXPECT_NE(test::host_pid(kHosted), getpid());
  // Each report came into this apartment while it waited for the subscriber's answer.
  EXPECT_EQ(record_->threads, (std::vector<DWORD>{GetCurrentThreadId(), GetCurrentThreadId()}));
}

TEST_F(HostedSubscribers, AHostKilledInsideTheDeliveryCountsAsAFailedSubscriberAndThePublisherGoesOn) {
  subscribe("hosted", CLSID_First, 1);
  subscribe("here", CLSID_Third, 2);
  ComPtr<IEventSink> sink = publisher();
  ASSERT_TRUE(sink);
  record_->kill_host = true;
  EXPECT_EQ(sink->Deliver(record_.Get(), 4), EVENT_S_SOME_SUBSCRIBERS_FAILED);
  ASSERT_NE(record_->killed, 0) << "the host had written its process id";
  EXPECT_EQ(record_->heard, (std::vector<std::string>{"First 4", "Third 4"}));
  EXPECT_TRUE(test::gone_within(record_->killed, 30));
}

}  // namespace
