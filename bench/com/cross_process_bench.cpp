// A call from one process into a Reservation of another (get_HotelName of a short text through
// the proxy, the object exporter's socket and the stub), against the least two processes can do
// to hand the same bytes back and forth: a raw Unix-domain socket ping-pong, one request and one
// reply of the call's own sizes, each side blocked in read(). Each run times every call of a
// bounded loop and reports their 50th and 99th percentiles; the runs repeat interleaved, and the
// ratios are of their medians.
//
// Both peers are this program too, forked before any thread starts: the Reservation's server and
// the other end of the ping-pong.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/com_ptr.h>
#include <innkeep/internal/bstr_wire.h>
#include <innkeep/marshal.h>
#include <innkeep/memory_stream.h>
#include <innkeep/message_queue.h>
#include <innkeep/thread.h>
#include <innkeep/window.h>

#include <bench_root.h>
#include <benchmark/benchmark.h>
#include <ratio_report.h>
#include <registered_module.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <Quorvath.h>

namespace {

constexpr int kCalls = 20000;
const std::u16string kHotelName = u"Hôtel du Lac";
constexpr uint16_t kGetHotelName = 7;  // after IUnknown's three and IDispatch's four

// The time of every call of one run, reported as percentiles.
class Latencies {
 public:
  Latencies() { seconds_.reserve(kCalls); }
  template <class Work>
  void time(Work work) {
    auto start = std::chrono::steady_clock::now();
    work();
    seconds_.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  void report(benchmark::State& state) {
    std::sort(seconds_.begin(), seconds_.end());
    state.counters["p50"] = at(0.50);
    state.counters["p99"] = at(0.99);
  }

 private:
  double at(double fraction) const {
    return seconds_.empty() ? 0 : seconds_[static_cast<size_t>(fraction * static_cast<double>(seconds_.size() - 1))];
  }
  std::vector<double> seconds_;
};

// Both false once the other end has gone.
bool write_all(int fd, const std::vector<uint8_t>& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t sent = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (sent <= 0) return false;
    at += static_cast<size_t>(sent);
  }
  return true;
}

bool read_all(int fd, std::vector<uint8_t>& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t got = ::read(fd, bytes.data() + at, bytes.size() - at);
    if (got <= 0) return false;
    at += static_cast<size_t>(got);
  }
  return true;
}

// The call's two frames, as the wire facts lay them out: the request is the common header, the
// request's fields, the object id and an ORPCTHIS without extensions (no arguments follow); the
// reply is the common header, the response's fields, an ORPCTHAT without extensions padded to 8,
// the text in the BSTR wire form and the HRESULT.
struct CallSizes {
  size_t request;
  size_t reply;
};

CallSizes call_sizes() {
  constexpr size_t kHeader = 16, kRequestFields = 8, kObjectId = 16, kOrpcThis = 32;
  constexpr size_t kResponseFields = 8, kOrpcThat = 8, kResult = 4;
  BSTR name = SysAllocStringLen(kHotelName.data(), static_cast<UINT>(kHotelName.size()));
  size_t body = (innkeep::rpc::bstr_wire_end((kOrpcThat + 7) / 8 * 8, name) + 3) / 4 * 4 + kResult;
  SysFreeString(name);
  return {kHeader + kRequestFields + kObjectId + kOrpcThis, kHeader + kResponseFields + body};
}

// What the runs talk to, made once in main.
struct Peers {
  IReservation* proxy = nullptr;
  int ping_pong = -1;
  CallSizes sizes = call_sizes();
} peers;

void proxy_get_hotel_name(benchmark::State& state) {
  Latencies latencies;
  for (auto _ : state) {
    HRESULT hr = S_OK;
    latencies.time([&] {
      BSTR name = nullptr;
      hr = peers.proxy->get_HotelName(&name);
      SysFreeString(name);
    });
    if (FAILED(hr)) return state.SkipWithError("the call failed");
  }
  latencies.report(state);
}
BENCHMARK(proxy_get_hotel_name)->Iterations(kCalls)->UseRealTime();

// The peer: the same bytes each way between two processes, nothing made of them.
void unix_socket_ping_pong(benchmark::State& state) {
  std::vector<uint8_t> request(peers.sizes.request, 0x5A), reply(peers.sizes.reply);
  Latencies latencies;
  for (auto _ : state) {
    bool answered = false;
    latencies.time([&] { answered = write_all(peers.ping_pong, request) && read_all(peers.ping_pong, reply); });
    if (!answered) return state.SkipWithError("the peer went away");
  }
  latencies.report(state);
}
BENCHMARK(unix_socket_ping_pong)->Iterations(kCalls)->UseRealTime();

constexpr innkeep::bench::Pair kPairs[] = {
    {"get_HotelName from another process, p50", "proxy_get_hotel_name/iterations:20000/real_time",
     "unix_socket_ping_pong/iterations:20000/real_time",
     "two processes, a Unix-domain stream socket between them, writing the call's request and its reply's bytes "
     "and blocked in read() for the other's",
     "p50"},
    {"get_HotelName from another process, p99", "proxy_get_hotel_name/iterations:20000/real_time",
     "unix_socket_ping_pong/iterations:20000/real_time", "", "p99"},
};

// A child that runs `work` and ends with its status, without the parent's exit handlers (which
// remove the root). Forked while the parent has one thread, so the child may start its own.
pid_t start_child(const std::function<int()>& work) {
  std::fflush(nullptr);  // nothing the parent has yet to print is printed twice
  pid_t pid = ::fork();
  if (pid == 0) {
    int status = work();
    std::fflush(nullptr);
    ::_exit(status);
  }
  return pid;
}

// The Reservation's server: it registers Quorvath in the root, puts the text, writes a reference
// for another process into `file`, says so on `ready`, and serves until `stop` ends.
int serve(const std::string& file, int ready, int stop) {
  CoInitialize(nullptr);
  HMODULE quorvath = innkeep::bench::load_and_register(QUORVATH_PATH);
  if (quorvath == nullptr || FAILED(innkeep::register_builtin_classes())) return 1;
  innkeep::ComPtr<IReservation> reservation;
  if (HRESULT hr = CoCreateInstance(CLSID_Reservation, nullptr, CLSCTX_INPROC_SERVER, IID_IReservation,
                                    reservation.ReleaseAndGetVoidAddress());
      FAILED(hr)) {
    std::fprintf(stderr, "cannot create a Reservation: 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  BSTR name = SysAllocStringLen(kHotelName.data(), static_cast<UINT>(kHotelName.size()));
  reservation->put_HotelName(name);
  SysFreeString(name);
  innkeep::ComPtr<IStream> stream;
  stream.Attach(innkeep::create_memory_stream());
  if (HRESULT hr = CoMarshalInterface(stream.Get(), IID_IReservation, reservation.Get(), MSHCTX_LOCAL, nullptr,
                                      MSHLFLAGS_NORMAL);
      FAILED(hr)) {
    std::fprintf(stderr, "cannot marshal the Reservation for another process: 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::vector<uint8_t> bytes = innkeep::stream_contents(stream.Get());
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::thread stopper([stop, thread = GetCurrentThreadId()] {
    char ignored;
    while (::read(stop, &ignored, 1) > 0) {
    }
    PostThreadMessageA(thread, WM_QUIT, 0, 0);
  });
  if (::write(ready, "r", 1) != 1) return 1;
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  stopper.join();
  reservation = nullptr;
  CoUninitialize();
  FreeLibrary(quorvath);
  return 0;
}

// The ping-pong's other end: a request's bytes read for a reply's bytes written, until the
// socket ends.
int echo(int socket, const CallSizes& sizes) {
  std::vector<uint8_t> request(sizes.request), reply(sizes.reply, 0xA5);
  while (read_all(socket, request)) write_all(socket, reply);
  return 0;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int measure(int argc, char** argv) {
  const std::string file = innkeep::bench::bench_root() + "/reservation.reference";
  // Each child keeps only its own ends, so that each sees the end of what it reads.
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    std::perror("socketpair");
    return 1;
  }
  pid_t echoer = start_child([&] {
    ::close(sockets[0]);
    return echo(sockets[1], peers.sizes);
  });
  ::close(sockets[1]);
  peers.ping_pong = sockets[0];
  int ready[2], stop[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
    std::perror("pipe");
    return 1;
  }
  pid_t server = start_child([&] {
    ::close(peers.ping_pong);
    ::close(ready[0]);
    ::close(stop[1]);
    return serve(file, ready[1], stop[0]);
  });
  ::close(ready[1]);
  ::close(stop[0]);
  char said = 0;
  if (::read(ready[0], &said, 1) != 1) {
    std::fprintf(stderr, "the Reservation's server did not start\n");
    return 1;
  }

  CoInitialize(nullptr);
  std::vector<uint8_t> reference = file_bytes(file);
  innkeep::ComPtr<IStream> stream;
  stream.Attach(innkeep::create_memory_stream(reference));
  innkeep::ComPtr<IReservation> proxy;
  if (HRESULT hr = CoUnmarshalInterface(stream.Get(), IID_IReservation, proxy.ReleaseAndGetVoidAddress()); FAILED(hr)) {
    std::fprintf(stderr, "cannot unmarshal the server's Reservation: 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  peers.proxy = proxy.Get();
  std::printf("bytes each way: %zu in the request, %zu in the reply\n", peers.sizes.request, peers.sizes.reply);

  int status = innkeep::bench::run_and_report(argc, argv, kPairs);

  proxy = nullptr;
  ::close(stop[1]);
  ::close(ready[0]);
  ::close(peers.ping_pong);
  for (pid_t child : {server, echoer}) ::waitpid(child, nullptr, 0);
  CoUninitialize();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments = innkeep::bench::with_interleaved_repetitions(argc, argv);
  return measure(static_cast<int>(arguments.size()), arguments.data());
}
