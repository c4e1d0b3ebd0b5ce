// Kernel waits and memory streams beside the standard library doing the same work: an event
// handed back and forth between two threads against a condition variable, and small
// sequential stream writes against appending to a vector, and the ratio of each pair.
#include <innkeep/memory_stream.h>
#include <innkeep/thread.h>

#include <benchmark/benchmark.h>
#include <ratio_report.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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

// The peer: two auto-reset flags on a mutex and condition variables.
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

void MemoryStreamSmallWrites(benchmark::State& state) {
  const uint64_t value = 0x0300;
  for (auto _ : state) {
    IStream* stream = innkeep::create_memory_stream();
    for (int i = 0; i < kWrites; ++i) stream->Write(&value, sizeof value, nullptr);
    stream->Release();
  }
  state.SetBytesProcessed(state.iterations() * kWrites * sizeof value);
}
BENCHMARK(MemoryStreamSmallWrites);

void VectorSmallAppends(benchmark::State& state) {
  const uint64_t value = 0x0300;
  for (auto _ : state) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kWrites; ++i) {
      auto* p = reinterpret_cast<const uint8_t*>(&value);
      bytes.insert(bytes.end(), p, p + sizeof value);
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * kWrites * sizeof value);
}
BENCHMARK(VectorSmallAppends);

constexpr innkeep::bench::Pair kPairs[] = {
    {"event ping-pong", "EventPingPong/real_time", "ConditionVariablePingPong/real_time"},
    {"small sequential writes", "MemoryStreamSmallWrites", "VectorSmallAppends"},
};

}  // namespace

int main(int argc, char** argv) { return innkeep::bench::run_and_report(argc, argv, kPairs); }
