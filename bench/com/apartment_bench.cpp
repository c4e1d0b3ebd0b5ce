// A null call from one STA into another of the same process, against the least two threads
// can do to hand a turn back and forth: an eventfd ping-pong, each thread blocked in read() on
// its own eventfd and the other writing it. Both depend on how soon the scheduler runs a woken
// thread, so each runs in several repetitions interleaved with the other's, and the ratio is of
// their medians. Beside them, a call on an object unmarshaled in its own apartment (which is the
// object itself, so the call is a virtual call) against a virtual call on the object as made.
#include <innkeep/com_object.h>
#include <innkeep/com_ptr.h>
#include <innkeep/internal/apartment_object.h>
#include <innkeep/marshal.h>
#include <innkeep/memory_stream.h>
#include <innkeep/message_queue.h>

#include <benchmark/benchmark.h>
#include <ratio_report.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <vector>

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

void cross_apartment_null_call(benchmark::State& state) {
  CoInitialize(nullptr);
  std::promise<std::shared_ptr<innkeep::Apartment>> made;
  std::thread target([&] {
    CoInitialize(nullptr);
    made.set_value(innkeep::apartment_of_this_thread());
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    CoUninitialize();
  });
  std::shared_ptr<innkeep::Apartment> apartment = made.get_future().get();
  const innkeep::CallServer null_call = [](const innkeep::CallRequest&) { return innkeep::CallReply{}; };
  for (auto _ : state) {
    innkeep::CallReply reply = apartment->call(innkeep::CallRequest{}, null_call);
    benchmark::DoNotOptimize(reply.result);
  }
  PostThreadMessageA(apartment->thread(), WM_QUIT, 0, 0);
  target.join();
  CoUninitialize();
}
BENCHMARK(cross_apartment_null_call)->UseRealTime();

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
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments = innkeep::bench::with_interleaved_repetitions(argc, argv);
  return innkeep::bench::run_and_report(static_cast<int>(arguments.size()), arguments.data(), kPairs);
}
