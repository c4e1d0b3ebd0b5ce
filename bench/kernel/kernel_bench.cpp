// Kernel waits and memory streams beside the standard library doing the same work: an event
// handed back and forth between two threads against std::binary_semaphore (and a condition
// variable), and small sequential stream writes against a vector behind a virtual call and a
// mutex, as the stream is (and a bare vector, to show what the call and the lock cost).
#include <innkeep/memory_stream.h>
#include <innkeep/thread.h>

#include <benchmark/benchmark.h>
#include <ratio_report.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "locked_vector.h"

namespace {

struct PingPong {
  HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  bool stop = false;
};

DWORD WINAPI answer(LPVOID parameter) {
  auto* p = static_cast<PingPong*>(parameter);
  for (;;) {
    WaitForSingleObject(p->ping, INFINITE);
    if (p->stop) return 0;
    SetEvent(p->pong);
  }
}

void EventPingPong(benchmark::State& state) {
  PingPong p;
  HANDLE thread = CreateThread(nullptr, 0, answer, &p, 0, nullptr);
  for (auto _ : state) {
    SetEvent(p.ping);
    WaitForSingleObject(p.pong, INFINITE);
  }
  p.stop = true;
  SetEvent(p.ping);
  WaitForSingleObject(thread, INFINITE);
  for (HANDLE h : {thread, p.ping, p.pong}) CloseHandle(h);
}
BENCHMARK(EventPingPong)->UseRealTime();

// The peer: two binary semaphores, each an auto-reset flag as the events are.
void SemaphorePingPong(benchmark::State& state) {
  std::binary_semaphore ping{0}, pong{0};
  bool stop = false;
  std::thread peer([&] {
    for (;;) {
      ping.acquire();
      if (stop) return;
      pong.release();
    }
  });
  for (auto _ : state) {
    ping.release();
    pong.acquire();
  }
  stop = true;
  ping.release();
  peer.join();
}
BENCHMARK(SemaphorePingPong)->UseRealTime();

// A second peer: two auto-reset flags on a mutex and condition variables.
void ConditionVariablePingPong(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable ping_cv, pong_cv;
  bool ping = false, pong = false, stop = false;
  std::thread peer([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      ping_cv.wait(lock, [&] { return ping || stop; });
      if (stop) return;
      ping = false;
      pong = true;
      pong_cv.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    ping = true;
    ping_cv.notify_one();
    pong_cv.wait(lock, [&] { return pong; });
    pong = false;
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  ping_cv.notify_one();
  peer.join();
}
BENCHMARK(ConditionVariablePingPong)->UseRealTime();

constexpr int kWrites = 1000;
constexpr uint64_t kValue = 0x0300;

void MemoryStreamSmallWrites(benchmark::State& state) {
  for (auto _ : state) {
    IStream* stream = innkeep::create_memory_stream();
    for (int i = 0; i < kWrites; ++i) stream->Write(&kValue, sizeof kValue, nullptr);
    stream->Release();
  }
  state.SetBytesProcessed(state.iterations() * kWrites * sizeof kValue);
}
BENCHMARK(MemoryStreamSmallWrites);

// The peer: the same appends through locked_vector.h's virtual call and mutex.
void LockedVectorSmallWrites(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<ByteSink> sink = make_locked_vector();
    for (int i = 0; i < kWrites; ++i) sink->write(&kValue, sizeof kValue);
  }
  state.SetBytesProcessed(state.iterations() * kWrites * sizeof kValue);
}
BENCHMARK(LockedVectorSmallWrites);

void VectorSmallAppends(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kWrites; ++i) {
      auto* p = reinterpret_cast<const uint8_t*>(&kValue);
      bytes.insert(bytes.end(), p, p + sizeof kValue);
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * kWrites * sizeof kValue);
}
BENCHMARK(VectorSmallAppends);

constexpr innkeep::bench::Pair kPairs[] = {
    {"event ping-pong", "EventPingPong/real_time", "SemaphorePingPong/real_time",
     "two std::binary_semaphore handed back and forth"},
    {"event ping-pong", "EventPingPong/real_time", "ConditionVariablePingPong/real_time",
     "two flags on one mutex and two condition variables"},
    {"small sequential writes", "MemoryStreamSmallWrites", "LockedVectorSmallWrites",
     "a virtual call that locks a mutex and appends to a vector"},
    {"small sequential writes", "MemoryStreamSmallWrites", "VectorSmallAppends",
     "inlined vector appends, no call and no lock"},
};

}  // namespace

int main(int argc, char** argv) { return innkeep::bench::run_and_report(argc, argv, kPairs); }
