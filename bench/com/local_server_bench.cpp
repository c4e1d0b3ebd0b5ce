// Activating a class whose server is another program, against the least a started server and
// a Unix socket can do. Cold: from the request until the first call on the new object returns,
// the server started for it (local_server_bench_server), beside starting a minimal program
// (socket_echo_peer) and one round trip on a Unix socket it connects to. Warm: the same request
// while the server runs, beside one round trip on a Unix socket to a program that runs. Between
// cold iterations, outside the timing, the object is released and the server's end (its offer
// withdrawn) waited for, as the peer's program is reaped. Each runs in repetitions interleaved
// with the others, and the ratios are of their medians.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/com_ptr.h>
#include <innkeep/error_info.h>
#include <innkeep/registry_key.h>
#include <innkeep/root.h>

#include <bench_root.h>
#include <benchmark/benchmark.h>
#include <ratio_report.h>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "local_server_bench_class.h"

extern char** environ;

namespace {

std::string offer_path() { return innkeep::run_path() + "/classes/" + innkeep::guid_to_string(CLSID_BenchLocalServer); }

// The server ends shortly after its last object goes; the next cold start must not find it.
void wait_until_withdrawn() {
  while (::access(offer_path().c_str(), F_OK) == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

HRESULT activate_and_call(innkeep::ComPtr<ISupportErrorInfo>& object) {
  HRESULT hr = CoCreateInstance(CLSID_BenchLocalServer, nullptr, CLSCTX_LOCAL_SERVER, IID_ISupportErrorInfo,
                                object.ReleaseAndGetVoidAddress());
  if (SUCCEEDED(hr)) hr = object->InterfaceSupportsErrorInfo(IID_ISupportErrorInfo);
  return hr;
}

// Each iteration activates and calls; outside the timing the object goes, and then `after`.
template <class After>
void activations(benchmark::State& state, After after) {
  for (auto _ : state) {
    innkeep::ComPtr<ISupportErrorInfo> object;
    if (HRESULT hr = activate_and_call(object); hr != S_OK) {
      state.SkipWithError(("activation: " + std::to_string(hr)).c_str());
      return;
    }
    state.PauseTiming();
    object = nullptr;
    after();
    state.ResumeTiming();
  }
}

void cold_activation(benchmark::State& state) { activations(state, wait_until_withdrawn); }
BENCHMARK(cold_activation)->UseRealTime();

void warm_activation(benchmark::State& state) {
  innkeep::ComPtr<ISupportErrorInfo> keeper;  // holds the server
  if (activate_and_call(keeper) != S_OK) {
    state.SkipWithError("the server does not start");
    return;
  }
  activations(state, [] {});
  keeper = nullptr;
  wait_until_withdrawn();
}
BENCHMARK(warm_activation)->UseRealTime();

// A listening Unix socket in the root's run/ folder, for the peers' program to connect to.
class Listener {
 public:
  Listener() : path_(innkeep::run_path() + "/bench-echo.sock") {
    ::unlink(path_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  bool ok() const { return fd_ >= 0; }
  // Starts the echo program on the socket and answers the connection it makes.
  int start_peer(pid_t& pid) {
    char* argv[] = {const_cast<char*>(SOCKET_ECHO_PEER_PATH), path_.data(), nullptr};
    if (posix_spawn(&pid, SOCKET_ECHO_PEER_PATH, nullptr, nullptr, argv, environ) != 0) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  std::string path_;
  int fd_ = -1;
};

bool round_trip(int fd) {
  char byte = 'x';
  return ::write(fd, &byte, 1) == 1 && ::read(fd, &byte, 1) == 1;
}

void end_peer(int fd, pid_t pid) {
  ::close(fd);
  ::waitpid(pid, nullptr, 0);
}

void exec_and_round_trip(benchmark::State& state) {
  Listener listener;
  if (!listener.ok()) {
    state.SkipWithError("cannot listen");
    return;
  }
  for (auto _ : state) {
    pid_t pid = -1;
    int fd = listener.start_peer(pid);
    if (fd < 0 || !round_trip(fd)) {
      state.SkipWithError("the echo program does not answer");
      return;
    }
    state.PauseTiming();
    end_peer(fd, pid);
    state.ResumeTiming();
  }
}
BENCHMARK(exec_and_round_trip)->UseRealTime();

void socket_round_trip(benchmark::State& state) {
  Listener listener;
  pid_t pid = -1;
  int fd = listener.ok() ? listener.start_peer(pid) : -1;
  if (fd < 0) {
    state.SkipWithError("the echo program does not start");
    return;
  }
  for (auto _ : state) {
    if (!round_trip(fd)) {
      state.SkipWithError("the echo program does not answer");
      break;
    }
  }
  end_peer(fd, pid);
}
BENCHMARK(socket_round_trip)->UseRealTime();

constexpr innkeep::bench::Pair kPairs[] = {
    {"cold activation of a local server: request until the first call returns", "cold_activation/real_time",
     "exec_and_round_trip/real_time",
     "posix_spawn of a minimal program that connects to a Unix socket, and one byte there and back"},
    {"warm activation of a running local server: request until the first call returns", "warm_activation/real_time",
     "socket_round_trip/real_time", "one byte there and back on a Unix socket to a running program"},
};

// The bench root's registry: the platform's classes and the benchmark's server.
bool registered() {
  if (FAILED(innkeep::register_builtin_classes())) return false;
  innkeep::RegistryKey key;
  std::string path = "CLSID\\" + innkeep::guid_to_string(CLSID_BenchLocalServer) + "\\LocalServer32";
  return innkeep::RegistryKey::create(HKEY_CLASSES_ROOT, path, KEY_ALL_ACCESS, key) == ERROR_SUCCESS &&
         key.set_text("", "\"" LOCAL_SERVER_BENCH_SERVER_PATH "\"") == ERROR_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  innkeep::bench::bench_root();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (!registered()) {
    std::fprintf(stderr, "cannot register the benchmark's server\n");
    return 1;
  }
  // Repetitions by default, interleaved, as a started program's first run varies with the
  // machine's load.
  std::vector<char*> arguments = innkeep::bench::with_interleaved_repetitions(argc, argv, 5);
  int status = innkeep::bench::run_and_report(static_cast<int>(arguments.size()), arguments.data(), kPairs);
  CoUninitialize();
  return status;
}
