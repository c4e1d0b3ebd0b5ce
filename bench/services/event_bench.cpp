// An event published to two in-process subscribers, against the same two subscribers called
// directly: the event object's closure, the look at the catalog's stamp that finds the
// subscriptions read before still current, each subscriber's creation and the forwarded call are
// what the services add. A second peer creates each subscriber for its call, as the delivery
// does, and leaves out only the event object and the catalog. The same three again with the two
// subscribers in a server application, each call crossing into its host (tools/host) and each
// report crossing back. The subscribers are the event tests' fixture; each reports to a record
// that does nothing. Prints the ratios.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/class_factory.h>
#include <innkeep/com_object.h>
#include <innkeep/com_ptr.h>
#include <innkeep/internal/catalog.h>
#include <innkeep/internal/module_installation.h>
#include <innkeep/registry_key.h>

#include <bench_root.h>
#include <benchmark/benchmark.h>
#include <ratio_report.h>
#include <registered_module.h>

#include <EventFixture.h>
#include <cstdio>
#include <exception>

#include <innkeep/internal/event_class_factory.h>

namespace {

using innkeep::ComPtr;

class Record final : public innkeep::ComObject<IEventRecord, innkeep::AlsoAnswers<IDispatch>> {
 public:
  HRESULT STDMETHODCALLTYPE Heard(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

const CLSID* const kSubscribers[] = {&CLSID_First, &CLSID_Second};

ComPtr<Record> record;
ComPtr<IEventSink> publisher;
ComPtr<IEventSink> subscribers[2];
// The same, with the subscribers in the host: an event class whose two subscriptions name one
// class installed in a server application.
ComPtr<IEventTally> hosted_publisher;
ComPtr<IEventTally> hosted_subscribers[2];

void event_fan_out(benchmark::State& state) {
  for (auto _ : state) {
    HRESULT hr = publisher->Deliver(record.Get(), 7);
    benchmark::DoNotOptimize(hr);
  }
}

// The first peer: the two subscribers, made once, called one after the other.
void two_direct_calls(benchmark::State& state) {
  for (auto _ : state) {
    for (const ComPtr<IEventSink>& subscriber : subscribers) {
      HRESULT hr = subscriber->Deliver(record.Get(), 7);
      benchmark::DoNotOptimize(hr);
    }
  }
}

// The second peer: each subscriber created for its call and released after it.
void two_created_calls(benchmark::State& state) {
  for (auto _ : state) {
    for (const CLSID* clsid : kSubscribers) {
      ComPtr<IEventSink> subscriber;
      CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IEventSink, reinterpret_cast<void**>(&subscriber));
      HRESULT hr = subscriber->Deliver(record.Get(), 7);
      benchmark::DoNotOptimize(hr);
    }
  }
}

void hosted_fan_out(benchmark::State& state) {
  for (auto _ : state) {
    HRESULT hr = hosted_publisher->Count(record.Get(), 7);
    benchmark::DoNotOptimize(hr);
  }
}

void two_cross_process_calls(benchmark::State& state) {
  for (auto _ : state) {
    for (const ComPtr<IEventTally>& subscriber : hosted_subscribers) {
      HRESULT hr = subscriber->Count(record.Get(), 7);
      benchmark::DoNotOptimize(hr);
    }
  }
}

void two_created_cross_process_calls(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      ComPtr<IEventTally> subscriber;
      CoCreateInstance(CLSID_Tally, nullptr, CLSCTX_SERVER, IID_IEventTally, reinterpret_cast<void**>(&subscriber));
      HRESULT hr = subscriber->Count(record.Get(), 7);
      benchmark::DoNotOptimize(hr);
    }
  }
}

BENCHMARK(event_fan_out);
BENCHMARK(two_direct_calls);
BENCHMARK(two_created_calls);
BENCHMARK(hosted_fan_out);
BENCHMARK(two_cross_process_calls);
BENCHMARK(two_created_cross_process_calls);

constexpr innkeep::bench::Pair kPairs[] = {
    {"one call reaching two in-process subscribers", "event_fan_out", "two_direct_calls",
     "the same call made on each of the two subscribers, made once beforehand"},
    {"one call reaching two in-process subscribers, each made for it", "event_fan_out", "two_created_calls",
     "CoCreateInstance of each subscriber, the call, its release: a delivery without the event object and catalog"},
    {"one call reaching two subscribers in a server application", "hosted_fan_out", "two_cross_process_calls",
     "the same call made on each of two objects in the host, made once beforehand"},
    {"one call reaching two subscribers in a server application, each made for it", "hosted_fan_out",
     "two_created_cross_process_calls",
     "CoCreateInstance of each object in the host, the call, its release: a delivery without the event object"},
};

// The fixture module registered and installed: its classes in the creator's apartment, the
// event class with a subscription from each subscriber, and a second event class whose two
// subscriptions name the one class of a server application. The host outlives the runs by its
// idle time.
bool install_fixture() {
  if (innkeep::bench::load_and_register(FIXTURE_MODULE) == nullptr) return false;
  if (innkeep::register_builtin_classes() != S_OK) return false;  // the automation marshaler
  for (const CLSID* clsid : {&CLSID_Announcer, &CLSID_First, &CLSID_Second, &CLSID_Tallies, &CLSID_Tally}) {
    innkeep::RegistryKey server;
    if (innkeep::RegistryKey::create(HKEY_CLASSES_ROOT,
                                     "CLSID\\" + innkeep::guid_to_string(*clsid) + "\\InprocServer32", KEY_WRITE,
                                     server) != ERROR_SUCCESS ||
        server.set_text(nullptr, FIXTURE_MODULE) != ERROR_SUCCESS ||
        server.set_text("ThreadingModel", "Both") != ERROR_SUCCESS)
      return false;
  }
  using namespace innkeep::catalog;
  create_application({"Bench"});
  install(module_installation(FIXTURE_MODULE, "Bench", {"First", "Second"}));
  install(event_class_installation(FIXTURE_MODULE, "Bench", "Announcer"));
  add_subscription({"first", CLSID_Announcer, IID_IEventSink, CLSID_First, true, 1});
  add_subscription({"second", CLSID_Announcer, IID_IEventSink, CLSID_Second, true, 2});
  Application hosted{"Bench Host", Activation::server};
  hosted.idle_seconds = 5;
  create_application(hosted);
  install(module_installation(FIXTURE_MODULE, "Bench Host", {"Tally"}));
  install(event_class_installation(FIXTURE_MODULE, "Bench", "Tallies"));
  add_subscription({"tally one", CLSID_Tallies, IID_IEventTally, CLSID_Tally, true, 1});
  add_subscription({"tally two", CLSID_Tallies, IID_IEventTally, CLSID_Tally, true, 2});
  return true;
}

bool make_callers() {
  record.Attach(new Record);
  ComPtr<IClassFactory> factory;
  if (FAILED(innkeep::services::event_class_object(CLSID_Announcer, IID_IClassFactory,
                                                   reinterpret_cast<void**>(&factory))) ||
      FAILED(factory->CreateInstance(nullptr, IID_IEventSink, reinterpret_cast<void**>(&publisher))))
    return false;
  for (size_t i = 0; i < 2; ++i)
    if (FAILED(CoCreateInstance(*kSubscribers[i], nullptr, CLSCTX_INPROC_SERVER, IID_IEventSink,
                                reinterpret_cast<void**>(&subscribers[i]))))
      return false;
  if (FAILED(CoCreateInstance(CLSID_Tallies, nullptr, CLSCTX_INPROC_SERVER, IID_IEventTally,
                              reinterpret_cast<void**>(&hosted_publisher))))
    return false;
  for (ComPtr<IEventTally>& subscriber : hosted_subscribers)
    if (FAILED(CoCreateInstance(CLSID_Tally, nullptr, CLSCTX_SERVER, IID_IEventTally,
                                reinterpret_cast<void**>(&subscriber))))
      return false;
  return publisher->Deliver(record.Get(), 7) == S_OK && hosted_publisher->Count(record.Get(), 7) == S_OK;
}

}  // namespace

int main(int argc, char** argv) {
  innkeep::bench::bench_root();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  try {
    if (!install_fixture() || !make_callers()) {
      std::fprintf(stderr, "event_bench: cannot publish to the fixture's subscribers\n");
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "event_bench: %s\n", error.what());
    return 1;
  }
  int status = innkeep::bench::run_and_report(argc, argv, kPairs);
  publisher = nullptr;
  for (ComPtr<IEventSink>& subscriber : subscribers) subscriber = nullptr;
  hosted_publisher = nullptr;
  for (ComPtr<IEventTally>& subscriber : hosted_subscribers) subscriber = nullptr;
  record = nullptr;
  CoUninitialize();
  return status;
}
