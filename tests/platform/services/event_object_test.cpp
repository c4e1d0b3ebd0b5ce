// The services' event objects, made through the class object of an installed event class and
// published to the fixture's subscribers (in-process, and one served by a program of its own),
// which report each call to the record they are given and answer what the record tells them.
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/class_factory.h>
#include <innkeep/codepage.h>
#include <innkeep/com_object.h>
#include <innkeep/com_ptr.h>
#include <innkeep/internal/catalog.h>
#include <innkeep/internal/module_installation.h>
#include <innkeep/registry.h>
#include <innkeep/registry_key.h>
#include <innkeep/standard_dispatch.h>
#include <innkeep/thread.h>
#include <innkeep/typeinfo.h>

#include <gtest/gtest.h>

#include <EventFixture.h>
#include <map>
#include <string>
#include <vector>

#include <innkeep/internal/event_class_factory.h>
#include "fixture_registration.h"
#include "registry_process.h"
#include "temp_root.h"
#include "undispatched.h"

namespace {

using namespace innkeep;

// What the subscribers heard, in order; each is answered by the result set for its name.
class Record final : public ComObject<test::Undispatched<IEventRecord>, AlsoAnswers<IDispatch>> {
 public:
  // One line for each call, made of the subscriber's name, a space and the arguments, as in "First
  // 7". Entries match those of threads by index.
  std::vector<std::string> heard;
  std::vector<DWORD> threads;  // where each was heard
  // Keyed by the first word of the heard text. A name without an entry is answered with S_OK.
  std::map<std::string, HRESULT> answers;

  // A null BSTR counts as an empty string. The call is recorded before its answer is looked up, so
  // failing subscribers show in heard as well. For "First 7" the key is "First"; a text without a
  // space is its own key, because find then gives npos and substr takes everything.
  HRESULT STDMETHODCALLTYPE Heard(BSTR what) override {
    std::string text = to_utf8(what ? what : u"");
    heard.push_back(text);
    threads.push_back(GetCurrentThreadId());
    auto answer = answers.find(text.substr(0, text.find(' ')));
    return answer == answers.end() ? S_OK : answer->second;
  }
};

class EventObject : public ::testing::Test {
 protected:
  void SetUp() override {
    // S_OK is demanded rather than mere success, since S_FALSE would mean the thread was already
    // initialized. The test thread thus belongs to the multithreaded apartment, on which the
    // thread checks further down depend.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_NO_FATAL_FAILURE(test::register_module(FIXTURE_MODULE));
    // With "Both" the subscribers are created in the caller's own apartment and are called
    // directly, without a proxy. Tests that need another arrangement overwrite these keys
    // afterwards, so this has to come after the module's registration.
    for (const GUID* subscriber : {&CLSID_First, &CLSID_Second, &CLSID_Third, &CLSID_Tally}) {
      RegistryKey server;
      ASSERT_EQ(RegistryKey::create(HKEY_CLASSES_ROOT, "CLSID\\" + guid_to_string(*subscriber) + "\\InprocServer32",
                                    KEY_WRITE, server),
                ERROR_SUCCESS);
      ASSERT_EQ(server.set_text("ThreadingModel", "Both"), ERROR_SUCCESS);
    }
    catalog::create_application({"Events"});
    catalog::install(catalog::module_installation(FIXTURE_MODULE, "Events", {"First", "Second", "Third", "Tally"}));
    // Three event classes are installed, though not all can be served: Asker is accepted by the
    // catalog here and refused later, when its class object is asked for.
    catalog::install(catalog::event_class_installation(FIXTURE_MODULE, "Events", "Announcer"));
    catalog::install(catalog::event_class_installation(FIXTURE_MODULE, "Events", "Asker"));
    catalog::install(catalog::event_class_installation(FIXTURE_MODULE, "Events", "Tallies"));
    record_.Attach(new Record);
  }
  // The interface pointers held in a test's body are released when the body ends, which is before
  // this runs and the apartment goes away.
  void TearDown() override { CoUninitialize(); }

  // Tied to Announcer and IEventSink; a test of another event class has to add its subscription
  // itself.
  static void subscribe(const std::string& name, const GUID& subscriber, int64_t order = 0, bool enabled = true) {
    catalog::add_subscription({name, CLSID_Announcer, IID_IEventSink, subscriber, enabled, order});
  }

  // A new event object of Announcer, through its class object.
  static ComPtr<IEventSink> publisher() {
    // A function that returns a value can't use the fatal assertions, so a failure is only noted
    // and an empty pointer comes back. That is why callers assert the sink before they use it. The
    // factory is released on return, while the event object lives on.
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(services::event_class_object(CLSID_Announcer, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    ComPtr<IEventSink> sink;
    if (factory) {
      EXPECT_EQ(factory->CreateInstance(nullptr, IID_IEventSink, reinterpret_cast<void**>(&sink)), S_OK);
    }
    return sink;
  }

  ComPtr<Record> record_;
};

// Any name other than "First" and "Second" yields Third, so a new name in the table below needs a
// line of its own here.
const GUID* subscriber_named(const std::string& name) {
  if (name == "First") return &CLSID_First;
  if (name == "Second") return &CLSID_Second;
  return &CLSID_Third;
}

// A row gives the subscribers with what each answers, and the one result the publisher must get
// from all of them together.
struct Publication {
  const char* name;
  std::vector<std::pair<const char*, HRESULT>> subscribers;  // in delivery order, with their answers
  HRESULT result;
};

class EventResults : public EventObject, public ::testing::WithParamInterface<Publication> {};

TEST_P(EventResults, EverySubscriberIsCalledInTurnAndTheResultTellsHowManyFailed) {
  std::vector<std::string> expected;
  int64_t order = 0;
  for (const auto& [name, answer] : GetParam().subscribers) {
    // The order counts up from 1, so the delivery follows the sequence of the table's row. The
    // expected list takes in every subscriber, whatever it answers.
    subscribe(name, *subscriber_named(name), ++order);
    record_->answers[name] = answer;
    expected.push_back(std::string(name) + " 7");
  }
  ComPtr<IEventSink> sink = publisher();
  ASSERT_TRUE(sink);
  EXPECT_EQ(sink->Deliver(record_.Get(), 7), GetParam().result);
  EXPECT_EQ(record_->heard, expected) << "a failure does not stop the delivery to the others";
}

// The result depends on how many fail, not on which or how. No subscriber gives
// EVENT_S_NOSUBSCRIBERS, all failing gives the error, and some failing gives a success code. The
// subscribers' own codes don't come through: S_FALSE counts as success and turns into S_OK, and
// E_ACCESSDENIED beside an S_OK turns into EVENT_S_SOME_SUBSCRIBERS_FAILED.
INSTANTIATE_TEST_SUITE_P(
    Combinations, EventResults,
    ::testing::Values(
        Publication{"None", {}, EVENT_S_NOSUBSCRIBERS}, Publication{"OneSucceeds", {{"First", S_OK}}, S_OK},
        Publication{"OneSucceedsWithSFalse", {{"First", S_FALSE}}, S_OK},
        Publication{"OneFails", {{"First", E_FAIL}}, EVENT_E_ALL_SUBSCRIBERS_FAILED},
        Publication{"BothSucceed", {{"First", S_OK}, {"Second", S_OK}}, S_OK},
        Publication{"FirstFails", {{"First", E_ACCESSDENIED}, {"Second", S_OK}}, EVENT_S_SOME_SUBSCRIBERS_FAILED},
        Publication{"SecondFails", {{"First", S_OK}, {"Second", E_OUTOFMEMORY}}, EVENT_S_SOME_SUBSCRIBERS_FAILED},
        Publication{"BothFail", {{"First", E_FAIL}, {"Second", hresult(0x8004FFFF)}}, EVENT_E_ALL_SUBSCRIBERS_FAILED}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(EventObject, ASubscriberThatCannotBeCreatedCountsAsFailedAndTheOthersAreStillCalled) {
  subscribe("gone", CLSID_First, 1);
  subscribe("here", CLSID_Second, 2);
  // Only the registration goes; the subscription stays in the catalog. The delivery therefore
  // still tries to create First and has to count that attempt as a failure.
  ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, ("CLSID\\" + guid_to_string(CLSID_First)).c_str()), ERROR_SUCCESS);
  ComPtr<IEventSink> sink = publisher();
  ASSERT_TRUE(sink);
  EXPECT_EQ(sink->Deliver(record_.Get(), 1), EVENT_S_SOME_SUBSCRIBERS_FAILED);
  EXPECT_EQ(record_->heard, std::vector<std::string>{"Second 1"});
  // With "here" disabled, the one subscription left is the one that can't be created. One failure
  // out of one gives the error, where one out of two gave a partial success.
  catalog::enable_subscription("here", false);
  EXPECT_EQ(sink->Deliver(record_.Get(), 2), EVENT_E_ALL_SUBSCRIBERS_FAILED);
  EXPECT_EQ(record_->heard, std::vector<std::string>{"Second 1"});
}

TEST_F(EventObject, DeliveriesFollowTheSubscriptionsOrderSkipTheDisabledAndSeeChangesAtTheNextCall) {
  // By order, Third at -3 comes before First at 9, although it was subscribed last. Second at 1
  // would stand between them but is disabled.
  subscribe("late", CLSID_First, 9);
  subscribe("off", CLSID_Second, 1, false);
  subscribe("early", CLSID_Third, -3);
  ComPtr<IEventSink> sink = publisher();
  ASSERT_TRUE(sink);
  EXPECT_EQ(sink->Deliver(record_.Get(), 1), S_OK);
  EXPECT_EQ(record_->heard, (std::vector<std::string>{"Third 1", "First 1"}));
  // The same event object is used again after the change. Second now comes first with order 1,
  // Third is gone, and First with order 9 still closes the list.
  catalog::enable_subscription("off", true);
  catalog::remove_subscription("early");
  record_->heard.clear();
  EXPECT_EQ(sink->Deliver(record_.Get(), 2), S_OK);
  EXPECT_EQ(record_->heard, (std::vector<std::string>{"Second 2", "First 2"}));
}

TEST_F(EventObject, AChangeToTheSubscriptionsByTheCatalogToolInAnotherProcessIsSeenAtTheNextCall) {
  subscribe("first", CLSID_First, 1);
  subscribe("second", CLSID_Second, 2);
  ComPtr<IEventSink> sink = publisher();
  ASSERT_TRUE(sink);
  // Twice, so that the second call is served from what the first read.
  EXPECT_EQ(sink->Deliver(record_.Get(), 1), S_OK);
  EXPECT_EQ(sink->Deliver(record_.Get(), 2), S_OK);
  EXPECT_EQ(record_->heard, (std::vector<std::string>{"First 1", "Second 1", "First 2", "Second 2"}));
  // A command line for the catalog tool and what the next delivery must then be heard as.
  struct Change {
    std::vector<std::string> command;
    std::vector<std::string> heard;
  };
  // The steps build on one another and can't be reordered: the second undoes the first, and the
  // third leaves First alone. The numbers 3, 4 and 5 are those of the deliveries made in the loop.
  const Change changes[] = {
      {{"disable-subscription", "first"}, {"Second 3"}},
      {{"enable-subscription", "first"}, {"First 4", "Second 4"}},
      {{"remove-subscription", "second"}, {"First 5"}},
  };
  // Goes on from the two deliveries above, so each number belongs to one call and a leftover entry
  // would be noticed.
  int published = 3;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.command[0]);
    // The tool works on the same root from a process of its own, so nothing in this process is
    // told of the change. The event object has to notice it by itself, even though it already
    // holds what it read before.
    test::Ran ran = test::run_program(test::sibling_program("catalog"), change.command, test::temp_root());
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    record_->heard.clear();
    EXPECT_EQ(sink->Deliver(record_.Get(), published++), S_OK);
    EXPECT_EQ(record_->heard, change.heard);
  }
}

TEST_F(EventObject, ASubscriberInAnotherApartmentReadsTheCallersRecordThroughAProxy) {
  ASSERT_EQ(register_builtin_classes(), S_OK);  // the automation marshaler
  // Replaces the "Both" that SetUp wrote for Third. An "Apartment" class can't live in this
  // thread's multithreaded apartment, so Third is created in another one and both the delivery and
  // its use of the record have to be marshaled.
  RegistryKey server;
  ASSERT_EQ(RegistryKey::create(HKEY_CLASSES_ROOT, "CLSID\\" + guid_to_string(CLSID_Third) + "\\InprocServer32",
                                KEY_WRITE, server),
            ERROR_SUCCESS);
  ASSERT_EQ(server.set_text("ThreadingModel", "Apartment"), ERROR_SUCCESS);
  subscribe("elsewhere", CLSID_Third, 1);
  subscribe("here", CLSID_First, 2);
  ComPtr<IEventSink> sink = publisher();
  ASSERT_TRUE(sink);
  EXPECT_EQ(sink->Deliver(record_.Get(), 5), S_OK);
  EXPECT_EQ(record_->heard, (std::vector<std::string>{"Third 5", "First 5"}));
  // The test thread is blocked inside Deliver meanwhile, so the call that comes back from the
  // other apartment reaches the record on a different thread. First is still "Both" and calls it
  // directly, on this one.
  EXPECT_NE(record_->threads[0], GetCurrentThreadId()) << "the call came back through a proxy";
  EXPECT_EQ(record_->threads[1], GetCurrentThreadId()) << "the call came straight from the subscriber";
  // Third fails and First still answers S_OK, so the outcome is a partial failure. That holds only
  // if the record's answer travels back to Third and Third's to the publisher.
  record_->answers["Third"] = E_ACCESSDENIED;
  EXPECT_EQ(sink->Deliver(record_.Get(), 6), EVENT_S_SOME_SUBSCRIBERS_FAILED) << "its failure comes back across";
}

TEST_F(EventObject, ASubscriberWhoseProcessDiesInTheCallCountsAsFailedAndThePublisherGoesOn) {
  ASSERT_EQ(register_builtin_classes(), S_OK);  // the automation marshaler, IClassFactory's proxy
  const std::string key = "CLSID\\" + guid_to_string(CLSID_Second);
  // Taking away the in-process registration and naming a program under LocalServer32 makes
  // activation start Second in a process of its own. The null value name writes the key's default
  // value, which is where COM looks for the command.
  ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str()), ERROR_SUCCESS);
  RegistryKey server;
  ASSERT_EQ(RegistryKey::create(HKEY_CLASSES_ROOT, key + "\\LocalServer32", KEY_WRITE, server), ERROR_SUCCESS);
  ASSERT_EQ(server.set_text(nullptr, FIXTURE_SERVER), ERROR_SUCCESS);
  subscribe("remote", CLSID_Second, 1);
  ComPtr<IEventSink> sink = publisher();
  ASSERT_TRUE(sink);
  // The argument -1 makes the fixture's server end in the middle of the call. It is the sole
  // subscriber, so its loss counts as all of them failing, and it dies before it reports anything.
  EXPECT_EQ(sink->Deliver(record_.Get(), -1), EVENT_E_ALL_SUBSCRIBERS_FAILED) << "its process died inside the call";
  EXPECT_TRUE(record_->heard.empty());

  subscribe("here", CLSID_First, 2);
  // S_OK means that both subscribers succeeded, so the dead process was not held on to. The served
  // object reports itself as "Server" rather than "Second", and an answer meant for it would need
  // that key.
  EXPECT_EQ(sink->Deliver(record_.Get(), 4), S_OK) << "a new process serves the next delivery";
  EXPECT_EQ(record_->heard, (std::vector<std::string>{"Server 4", "First 4"}));
}

TEST_F(EventObject, EachMethodPassesItsOwnArgumentsToTheSameMethodOfTheSubscriber) {
  subscribe("one", CLSID_First, 1);
  subscribe("two", CLSID_Second, 2);
  ComPtr<IEventSink> sink = publisher();
  ASSERT_TRUE(sink);
  // The accented letter shows that the text crosses as UTF-16 and is compared as UTF-8. The string
  // stays the caller's: it is an input argument, freed here once the call has returned.
  BSTR text = SysAllocString(u"caf\u00e9");
  EXPECT_EQ(sink->Remark(record_.Get(), text, 2.5), S_OK);
  SysFreeString(text);
  EXPECT_EQ(sink->Deliver(record_.Get(), -40), S_OK);
  // The entries are grouped by call: both subscribers hear the remark before either hears the
  // number, and each gets the same arguments.
  EXPECT_EQ(record_->heard, (std::vector<std::string>{"First caf\u00e9 2.500000", "Second caf\u00e9 2.500000",
                                                      "First -40", "Second -40"}));
}

TEST_F(EventObject, ItsDispatchSideNamesTheInterfacesMembersAndDeliversThroughThem) {
  subscribe("one", CLSID_First);
  ComPtr<IEventSink> sink = publisher();
  ASSERT_TRUE(sink);
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);

  UINT count = 0;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(dispatch->GetTypeInfo(0, 0, &info), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  // The type information describes the event interface itself, not a general dispatch interface,
  // so a script sees the members the subscribers implement.
  EXPECT_EQ(attr->guid, IID_IEventSink);
  // The attributes belong to the type information and have to be handed back to it before it is
  // released.
  info->ReleaseTypeAttr(attr);

  // Lower case on purpose in the test: member names are matched without regard to case. The arrays
  // are writable because LPOLESTR points to characters that are not const.
  OLECHAR deliver[] = u"deliver";
  OLECHAR missing[] = u"Missing";
  LPOLESTR names[] = {deliver, missing};
  DISPID ids[2] = {};
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 1);
  // Passing names + 1 with a count of one asks for "Missing" alone, so the error can't come from
  // the name that is known.
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names + 1, 1, 0, ids), DISP_E_UNKNOWNNAME);

  // The arguments last first; the number comes as text and is coerced to the parameter's LONG.
  VARIANT arguments[2];
  VariantInit(&arguments[0]);
  arguments[0].vt = VT_BSTR;
  arguments[0].bstrVal = SysAllocString(u"12");
  VariantInit(&arguments[1]);
  arguments[1].vt = VT_DISPATCH;
  // The record is lent without a reference of its own. The variant must therefore not be cleared
  // with VariantClear, which would release it; only the string is freed at the end.
  arguments[1].pdispVal = record_.Get();
  DISPPARAMS params{arguments, nullptr, 2, 0};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(record_->heard, std::vector<std::string>{"First 12"});
  // A failed delivery comes back as the result of Invoke itself, with the same code a direct call
  // would give, and not as DISP_E_EXCEPTION.
  record_->answers["First"] = E_FAIL;
  EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
            EVENT_E_ALL_SUBSCRIBERS_FAILED);
  // The interface argument of Invoke is reserved and has to be IID_NULL. The call is refused
  // before any delivery: the record holds two entries, one from each of the accepted calls.
  EXPECT_EQ(dispatch->Invoke(1, IID_IEventSink, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(record_->heard.size(), 2u);
  SysFreeString(arguments[0].bstrVal);
}

TEST_F(EventObject, AnInterfaceDerivedFromIUnknownItselfIsServedWithoutADispatchSide) {
  // Added directly because the fixture's helper is tied to Announcer and IEventSink.
  catalog::add_subscription({"tally", CLSID_Tallies, IID_IEventTally, CLSID_Tally, true, 0});
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(services::event_class_object(CLSID_Tallies, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  ComPtr<IEventTally> tally;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IEventTally, reinterpret_cast<void**>(&tally)), S_OK);
  EXPECT_EQ(tally->Count(record_.Get(), 3), S_OK);
  EXPECT_EQ(record_->heard, std::vector<std::string>{"Tally 3"});
  void* dispatch = nullptr;
  // Tells the two kinds of event object apart: the one for IEventSink answers IDispatch, this one
  // must not.
  EXPECT_EQ(tally->QueryInterface(IID_IDispatch, &dispatch), E_NOINTERFACE);
}

TEST_F(EventObject, ItsIdentityAnswersTheEventInterfaceAndDispatchAndNothingElse) {
  ComPtr<IEventSink> sink = publisher();
  ASSERT_TRUE(sink);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(sink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // The identity is the same pointer as the event interface, so asking for IUnknown gives no
  // separate object.
  EXPECT_EQ(static_cast<void*>(identity.Get()), static_cast<void*>(sink.Get()));
  // Starts as a non-null value, so that the null found below proves the refusal cleared it.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(sink->QueryInterface(IID_IEventRecord, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(sink->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
}

TEST_F(EventObject, TheClassObjectRefusesWhatItCannotServe) {
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(services::event_class_object(CLSID_Announcer, IID_IClassFactory, nullptr), E_POINTER);
  // First is in the catalog, but as a component. Being installed is not enough; the class has to
  // be installed as an event class.
  EXPECT_EQ(services::event_class_object(CLSID_First, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE)
      << "an installed component that is no event class";
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(services::event_class_object(CLSID_Third, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(services::event_class_object(CLSID_Asker, IID_IClassFactory, &object), E_NOTIMPL)
      << "an event whose method answers through an [out] parameter";
  // The event interface belongs to the objects the factory makes, not to the class object.
  EXPECT_EQ(services::event_class_object(CLSID_Announcer, IID_IEventSink, &object), E_NOINTERFACE);

  ComPtr<IClassFactory> factory;
  // Asks for IUnknown but keeps the pointer as an IClassFactory, which relies on the class
  // object's identity being its factory interface.
  ASSERT_EQ(services::event_class_object(CLSID_Announcer, IID_IUnknown, reinterpret_cast<void**>(&factory)), S_OK);
  ComPtr<IUnknown> outer;
  outer.Attach(new Record);
  // IID_IUnknown is the one interface an aggregating caller may ask for, so the refusal here is
  // about the outer object and not about the interface.
  EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IEventQuestion, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, nullptr), E_POINTER);
}

}  // namespace
