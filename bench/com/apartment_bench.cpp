// Calls from one STA into another of the same process. A null call, against the least two
// threads can do to hand a turn back and forth: an eventfd ping-pong, each thread blocked in
// read() on its own eventfd and the other writing it. And a small call through a proxy (a short
// text put on a Reservation through the automation marshaler), against the null call: what the
// packets, the ORPC headers, the proxy and the stub add to the apartment's own delivery. Each
// depends on how soon the scheduler runs a woken thread, so each runs in several repetitions
// interleaved with the others, and the ratios are of their medians. Beside them, a call on an
// object unmarshaled in its own apartment (which is the object itself, so the call is a virtual
// call) against a virtual call on the object as made.
#include <innkeep/activation.h>
#include <innkeep/bstr.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/com_object.h>
#include <innkeep/com_ptr.h>
#include <innkeep/internal/apartment_object.h>
#include <innkeep/marshal.h>
#include <innkeep/memory_stream.h>
#include <innkeep/message_queue.h>

#include <bench_root.h>
#include <benchmark/benchmark.h>
#include <ratio_report.h>
#include <registered_module.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include <Quorvath.h>

INNKEEP_GUID(IID_IBenchCounter, 0x3B8E5D2A, 0x91C4, 0x4F7B, 0xA6, 0x0D, 0x5E, 0x27, 0xC1, 0x84, 0x9F, 0x36);
struct IBenchCounter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Bump(LONG* value) = 0;
};
INNKEEP_INTERFACE_ID(IBenchCounter, IID_IBenchCounter);

namespace {

// The peer: nothing but the two wake-ups a call across threads needs.
void eventfd_ping_pong(benchmark::State& state) {
  int ping = ::eventfd(0, EFD_CLOEXEC);
  int pong = ::eventfd(0, EFD_CLOEXEC);
  uint64_t one = 1, got = 0;
  std::thread peer([&] {
    uint64_t value = 0;
    for (;;) {
      if (::read(ping, &value, sizeof value) != sizeof value || value == 2) return;
      [[maybe_unused]] ssize_t written = ::write(pong, &one, sizeof one);
    }
  });
  for (auto _ : state) {
    [[maybe_unused]] ssize_t written = ::write(ping, &one, sizeof one);
    [[maybe_unused]] ssize_t read = ::read(pong, &got, sizeof got);
  }
  uint64_t stop = 2;
  [[maybe_unused]] ssize_t written = ::write(ping, &stop, sizeof stop);
  peer.join();
  ::close(ping);
  ::close(pong);
}
BENCHMARK(eventfd_ping_pong)->UseRealTime();

// A thread in an STA of its own that pumps its queue until it goes.
class TargetSta {
 public:
  TargetSta() {
    std::promise<std::shared_ptr<innkeep::Apartment>> made;
    auto ready = made.get_future();
    thread_ = std::thread([made = std::move(made)]() mutable {
      CoInitialize(nullptr);
      made.set_value(innkeep::apartment_of_this_thread());
      MSG message;
      while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
      CoUninitialize();
    });
    apartment_ = ready.get();
  }
  ~TargetSta() {
    PostThreadMessageA(apartment_->thread(), WM_QUIT, 0, 0);
    thread_.join();
  }
  TargetSta(const TargetSta&) = delete;
  TargetSta& operator=(const TargetSta&) = delete;

  innkeep::Apartment& apartment() const { return *apartment_; }

 private:
  std::thread thread_;
  std::shared_ptr<innkeep::Apartment> apartment_;
};

void cross_apartment_null_call(benchmark::State& state) {
  CoInitialize(nullptr);
  {
    TargetSta target;
    const innkeep::CallServer null_call = [](const innkeep::CallRequest&) { return innkeep::CallReply{}; };
    for (auto _ : state) {
      innkeep::CallReply reply = target.apartment().call(innkeep::CallRequest{}, null_call);
      benchmark::DoNotOptimize(reply.result);
    }
  }
  CoUninitialize();
}
BENCHMARK(cross_apartment_null_call)->UseRealTime();

// A Reservation made in `target`, as a proxy in the calling apartment; null when either fails.
IReservation* reservation_in(const TargetSta& target) {
  std::vector<uint8_t> reference;
  target.apartment().call(innkeep::CallRequest{}, [&](const innkeep::CallRequest&) {
    IReservation* made = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_Reservation, nullptr, CLSCTX_INPROC_SERVER, IID_IReservation,
                                  reinterpret_cast<void**>(&made));
    if (FAILED(hr)) return innkeep::CallReply{hr, {}};
    IStream* stream = innkeep::create_memory_stream();
    hr = CoMarshalInterface(stream, IID_IReservation, made, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL);
    if (SUCCEEDED(hr)) reference = innkeep::stream_contents(stream);
    stream->Release();
    made->Release();
    return innkeep::CallReply{hr, {}};
  });
  IReservation* proxy = nullptr;
  IStream* stream = innkeep::create_memory_stream(reference);
  if (FAILED(CoUnmarshalInterface(stream, IID_IReservation, reinterpret_cast<void**>(&proxy)))) proxy = nullptr;
  stream->Release();
  return proxy;
}

void small_call_through_a_proxy(benchmark::State& state) {
  CoInitialize(nullptr);
  {
    TargetSta target;
    IReservation* proxy = reservation_in(target);
    if (proxy == nullptr) {
      state.SkipWithError("no Reservation proxy");
    } else {
      BSTR name = SysAllocString(u"Grand Hotel");
      for (auto _ : state) {
        HRESULT hr = proxy->put_HotelName(name);
        benchmark::DoNotOptimize(hr);
      }
      SysFreeString(name);
      proxy->Release();
    }
  }
  CoUninitialize();
}
BENCHMARK(small_call_through_a_proxy)->UseRealTime();

class Counter final : public innkeep::ComObject<IBenchCounter> {
 public:
  HRESULT STDMETHODCALLTYPE Bump(LONG* value) override {
    *value = ++count_;
    return S_OK;
  }

 private:
  LONG count_ = 0;
};

void bump_through(benchmark::State& state, IBenchCounter* counter) {
  LONG value = 0;
  for (auto _ : state) {
    counter->Bump(&value);
    benchmark::DoNotOptimize(value);
  }
}

// The peer: the object called as it was made.
void virtual_call(benchmark::State& state) {
  innkeep::ComPtr<IBenchCounter> counter;
  counter.Attach(new Counter);
  bump_through(state, counter.Get());
}
BENCHMARK(virtual_call);

void same_apartment_call(benchmark::State& state) {
  CoInitialize(nullptr);
  {
    innkeep::ComPtr<IBenchCounter> made;
    made.Attach(new Counter);
    innkeep::ComPtr<IStream> stream;
    stream.Attach(innkeep::create_memory_stream());
    innkeep::ComPtr<IBenchCounter> unmarshaled;
    LARGE_INTEGER start{};
    if (FAILED(CoMarshalInterface(stream.Get(), IID_IUnknown, made.Get(), MSHCTX_INPROC, nullptr, 0)) ||
        FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr)) ||
        FAILED(CoUnmarshalInterface(stream.Get(), IID_IBenchCounter, unmarshaled.ReleaseAndGetVoidAddress()))) {
      state.SkipWithError("the object did not come back from its reference");
    } else {
      bump_through(state, unmarshaled.Get());
    }
  }
  CoUninitialize();
}
BENCHMARK(same_apartment_call);

constexpr innkeep::bench::Pair kPairs[] = {
    {"a call on an object unmarshaled in its own apartment", "same_apartment_call", "virtual_call",
     "a virtual call on the object as it was made"},
    {"a call into another STA and back", "cross_apartment_null_call/real_time", "eventfd_ping_pong/real_time",
     "two threads each blocked in read() on its own eventfd, written by the other"},
    {"a small call through a proxy into another STA", "small_call_through_a_proxy/real_time",
     "cross_apartment_null_call/real_time", "a null call into another STA: the apartment's delivery alone"},
};

}  // namespace

int main(int argc, char** argv) {
  // A root of the benchmark's own, with the platform's classes and Quorvath registered in it.
  innkeep::bench::bench_root();
  CoInitialize(nullptr);
  if (FAILED(innkeep::register_builtin_classes())) {
    std::fprintf(stderr, "cannot register the platform's classes\n");
    return 1;
  }
  HMODULE quorvath = innkeep::bench::load_and_register(QUORVATH_PATH);
  if (quorvath == nullptr) return 1;
  std::vector<char*> arguments = innkeep::bench::with_interleaved_repetitions(argc, argv);
  int status = innkeep::bench::run_and_report(static_cast<int>(arguments.size()), arguments.data(), kPairs);
  FreeLibrary(quorvath);
  CoUninitialize();
  return status;
}
