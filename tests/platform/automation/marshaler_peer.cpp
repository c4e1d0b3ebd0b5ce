// Another process that uses a hub through a reference it reads from a file: the other half of
// the automation marshaler's cross-process test. Joins an STA of its own, has the hub call a sink
// of its own back (into this process, while it waits), passes the sink in a VT_DISPATCH VARIANT
// and calls the sink the hub answers with. Prints the thread the hub's sink ran on; exit 0 when
// every answer was right, what went wrong on stderr.
#include <innkeep/apartment.h>
#include <innkeep/com_object.h>
#include <innkeep/com_ptr.h>
#include <innkeep/marshal.h>
#include <innkeep/memory_stream.h>
#include <innkeep/thread.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <marshaler_apartments.h>

using innkeep::ComPtr;

namespace {

int failed(const char* what, HRESULT hr) {
  std::fprintf(stderr, "marshaler_peer: %s: 0x%08X\n", what, static_cast<unsigned>(hr));
  return 1;
}

// Answers the thread it runs on and counts its calls.
class PeerSink final : public innkeep::ComObject<ISink, innkeep::AlsoAnswers<IDispatch>> {
 public:
  HRESULT STDMETHODCALLTYPE Notify(LONG, LONG* thread) override {
    ++calls;
    *thread = static_cast<LONG>(GetCurrentThreadId());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  int calls = 0;
};

int use(IHub* hub) {
  auto here = static_cast<LONG>(GetCurrentThreadId());
  ComPtr<PeerSink> sink;
  sink.Attach(new PeerSink);
  LONG thread = 0;
  if (HRESULT hr = hub->CallBack(sink.Get(), 1, &thread); FAILED(hr)) return failed("CallBack", hr);
  if (thread != here || sink->calls != 1) return failed("the callback ran elsewhere", E_UNEXPECTED);

  VARIANT value;
  value.vt = VT_DISPATCH;
  value.pdispVal = sink.Get();
  VARIANT back;
  if (HRESULT hr = hub->Echo(value, &back); FAILED(hr)) return failed("Echo", hr);
  if (sink->calls != 2 || back.vt != VT_DISPATCH || !back.pdispVal) return failed("Echo's answer", E_UNEXPECTED);
  ComPtr<ISink> theirs;
  HRESULT hr = back.pdispVal->QueryInterface(IID_ISink, theirs.ReleaseAndGetVoidAddress());
  VariantClear(&back);
  if (FAILED(hr)) return failed("QueryInterface(ISink)", hr);
  if (HRESULT called = theirs->Notify(2, &thread); FAILED(called)) return failed("the hub's sink", called);
  std::printf("%ld\n", static_cast<long>(thread));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: marshaler_peer REFERENCE-FILE\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::vector<uint8_t> reference((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) return failed("CoInitializeEx", hr);
  int result;
  {
    ComPtr<IHub> hub;
    ComPtr<IStream> stream;
    stream.Attach(innkeep::create_memory_stream(reference));
    HRESULT hr = CoUnmarshalInterface(stream.Get(), IID_IHub, hub.ReleaseAndGetVoidAddress());
    result = FAILED(hr) ? failed("CoUnmarshalInterface", hr) : use(hub.Get());
  }
  std::fflush(stdout);
  CoUninitialize();
  return result;
}
