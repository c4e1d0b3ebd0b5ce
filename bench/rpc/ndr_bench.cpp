// GetPage of the page fetch through the NDR engine (the ZuloquentPS module's tables), beside the
// same call through the automation marshaler (IBenchPage, an oleautomation interface with the
// same method in the same slot) and beside a raw round trip of the bytes the NDR engine sends and
// gets. All three go over the same socket to a thread that answers, framed alike, so each ratio
// is a marshaler's own work on both sides: encoding, decoding, and the strings made and freed.
// The object does no work but copy a short page.
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>
#include <innkeep/byte_writer.h>
#include <innkeep/class_factory.h>
#include <innkeep/internal/automation_marshaler.h>
#include <innkeep/internal/bstr_wire.h>
#include <innkeep/module.h>
#include <innkeep/typelib.h>

#include <Zuloquent.h>
#include <bench_page.h>

#include <bench_root.h>
#include <benchmark/benchmark.h>
#include <ratio_report.h>

#include <cstdio>
#include <memory>

#include "socket_call.h"

namespace {

using innkeep::ComPtr;
using rpc_bench::body;

constexpr char16_t kUrl[] = u"http://example.com/";
constexpr char16_t kPage[] = u"<html><body>A page</body></html>";
constexpr ULONG kGetPageSlot = 3;

class page final : public innkeep::ComObject<IWebPageCache, IBenchPage> {
 public:
  HRESULT STDMETHODCALLTYPE GetPage(BSTR, BSTR* text) override {
    *text = SysAllocString(kPage);
    return *text ? S_OK : E_OUTOFMEMORY;
  }
};

// A proxy of `iid` made by `factory`, connected over a socket to a stub of a page object.
class remote_page {
 public:
  remote_page(IPSFactoryBuffer* factory, REFIID iid) {
    ComPtr<IUnknown> object;
    object.Attach(static_cast<IWebPageCache*>(new page));
    ComPtr<IRpcStubBuffer> stub;
    if (FAILED(factory->CreateStub(iid, object.Get(), &stub))) return;
    socket_ = std::make_unique<rpc_bench::socket_call>(rpc_bench::stub_server(std::move(stub)));
    channel_.Attach(new rpc_bench::proxy_channel(*socket_));
    if (FAILED(factory->CreateProxy(nullptr, iid, &proxy_, &face_)) || FAILED(proxy_->Connect(channel_.Get())))
      face_ = nullptr;
  }
  ~remote_page() {
    if (face_) static_cast<IUnknown*>(face_)->Release();
    if (proxy_) proxy_->Disconnect();
    proxy_.Reset();
    socket_.reset();
  }
  remote_page(const remote_page&) = delete;
  remote_page& operator=(const remote_page&) = delete;

  template <class Interface>
  Interface* as() const {
    return static_cast<Interface*>(face_);
  }

 private:
  std::unique_ptr<rpc_bench::socket_call> socket_;
  ComPtr<rpc_bench::proxy_channel> channel_;
  ComPtr<IRpcProxyBuffer> proxy_;
  void* face_ = nullptr;
};

template <class Interface>
void get_pages(benchmark::State& state, Interface* through) {
  if (!through) {
    state.SkipWithError("no proxy over the socket");
    return;
  }
  BSTR url = SysAllocString(kUrl);
  for (auto _ : state) {
    BSTR text = nullptr;
    if (FAILED(through->GetPage(url, &text))) {
      state.SkipWithError("GetPage failed");
      break;
    }
    SysFreeString(text);
  }
  SysFreeString(url);
}

ComPtr<IPSFactoryBuffer> zuloquent_ps_factory() {
  static HMODULE module = LoadLibraryA(ZULOQUENT_PS_PATH);
  auto get =
      module ? reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject")) : nullptr;
  ComPtr<IPSFactoryBuffer> factory;
  // The library's class is named by its first interface's IID, the asynchronous one.
  if (!get || FAILED(get(IID_AsyncIWebPageCache, IID_IPSFactoryBuffer, factory.ReleaseAndGetVoidAddress())))
    std::fprintf(stderr, "cannot load ZuloquentPS's factory from %s\n", ZULOQUENT_PS_PATH);
  return factory;
}

void ndr_get_page(benchmark::State& state) {
  ComPtr<IPSFactoryBuffer> factory = zuloquent_ps_factory();
  if (!factory) return state.SkipWithError("no ZuloquentPS");
  remote_page remote(factory.Get(), IID_IWebPageCache);
  get_pages(state, remote.as<IWebPageCache>());
}
BENCHMARK(ndr_get_page)->UseRealTime();

void automation_get_page(benchmark::State& state) {
  ComPtr<IPSFactoryBuffer> factory;
  if (FAILED(innkeep::create_automation_marshaler(IID_IPSFactoryBuffer, factory.ReleaseAndGetVoidAddress())))
    return state.SkipWithError("no automation marshaler");
  remote_page remote(factory.Get(), IID_IBenchPage);
  get_pages(state, remote.as<IBenchPage>());
}
BENCHMARK(automation_get_page)->UseRealTime();

// GetPage's request and reply bodies as the NDR engine writes them: the URL; the page and S_OK.
body page_body(const char16_t* text, bool with_result) {
  innkeep::byte_writer out;
  innkeep::rpc::ndr_referent_ids ids;
  BSTR value = SysAllocString(text);
  innkeep::rpc::write_bstr_wire(out, value, ids);
  SysFreeString(value);
  if (with_result) {
    out.align(sizeof(HRESULT));
    out.u32(static_cast<uint32_t>(S_OK));
  }
  return std::move(out).bytes();
}

// The peer: the same bytes both ways, over the same socket.
void raw_round_trip(benchmark::State& state) {
  const body request = page_body(kUrl, false);
  const body answer = page_body(kPage, true);
  rpc_bench::socket_call socket([&answer](ULONG, const body&, body& reply) { reply = answer; });
  body reply;
  for (auto _ : state) {
    if (!socket.call(kGetPageSlot, request, reply)) {
      state.SkipWithError("the socket failed");
      break;
    }
  }
}
BENCHMARK(raw_round_trip)->UseRealTime();

constexpr innkeep::bench::Pair kPairs[] = {
    {"GetPage through the NDR engine", "ndr_get_page/real_time", "automation_get_page/real_time",
     "the same call through the automation marshaler, over the same socket"},
    {"GetPage through the NDR engine", "ndr_get_page/real_time", "raw_round_trip/real_time",
     "the NDR engine's request and reply bytes over the same socket, framed alike"},
    {"GetPage through the automation marshaler", "automation_get_page/real_time", "raw_round_trip/real_time",
     "the NDR engine's request and reply bytes over the same socket, framed alike"},
};

// The automation marshaler finds IBenchPage's description through its registered library.
bool register_bench_page() {
  std::string path = BENCH_PAGE_TLB;
  std::u16string wide(path.begin(), path.end());
  ITypeLib* library = nullptr;
  HRESULT hr = LoadTypeLib(wide.c_str(), &library);
  if (SUCCEEDED(hr)) {
    hr = RegisterTypeLib(library, wide.c_str(), nullptr);
    library->Release();
  }
  if (FAILED(hr)) std::fprintf(stderr, "cannot register %s: 0x%08X\n", path.c_str(), static_cast<unsigned>(hr));
  return SUCCEEDED(hr);
}

}  // namespace

int main(int argc, char** argv) {
  innkeep::bench::bench_root();
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) || !register_bench_page()) return 1;
  std::vector<char*> arguments = innkeep::bench::with_interleaved_repetitions(argc, argv);
  int status = innkeep::bench::run_and_report(static_cast<int>(arguments.size()), arguments.data(), kPairs);
  CoUninitialize();
  return status;
}
