// Another process that calls an IWebPageCache of the test process through a reference it reads
// from a file, and so through ZuloquentPS in both processes: "sync" calls GetPage on the proxy,
// "async" makes each call through a call object of AsyncIWebPageCache, Begin_, Wait, Finish_.
// It asks for a null, an empty and a non-ASCII URL and prints each answer on a line of its own:
// "null", or the text in quotes. Exit 0 when every call succeeded; what failed is on stderr.
#include <innkeep/apartment.h>
#include <innkeep/async_call.h>
#include <innkeep/bstr.h>
#include <innkeep/codepage.h>
#include <innkeep/com_ptr.h>
#include <innkeep/marshal.h>
#include <innkeep/memory_stream.h>

#include <Zuloquent.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

using innkeep::ComPtr;

namespace {

constexpr DWORD kWaitBound = 60000;

HRESULT get_page_async(IWebPageCache* page, BSTR url, BSTR* text) {
  ComPtr<ICallFactory> calls;
  if (HRESULT hr = page->QueryInterface(IID_ICallFactory, calls.ReleaseAndGetVoidAddress()); FAILED(hr)) return hr;
  IUnknown* made = nullptr;
  if (HRESULT hr = calls->CreateCall(IID_AsyncIWebPageCache, nullptr, IID_AsyncIWebPageCache, &made); FAILED(hr))
    return hr;
  ComPtr<AsyncIWebPageCache> call;
  call.Attach(static_cast<AsyncIWebPageCache*>(made));
  ComPtr<ISynchronize> sync;
  if (HRESULT hr = call->QueryInterface(IID_ISynchronize, sync.ReleaseAndGetVoidAddress()); FAILED(hr)) return hr;
  if (HRESULT hr = call->Begin_GetPage(url); FAILED(hr)) return hr;
  if (HRESULT hr = sync->Wait(0, kWaitBound); hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  return call->Finish_GetPage(text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string how = argv[2];
  if (how != "sync" && how != "async") return 2;
  std::ifstream file(argv[1], std::ios::binary);
  std::vector<uint8_t> reference((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  int status = 0;
  {
    ComPtr<IStream> stream;
    stream.Attach(innkeep::create_memory_stream(reference));
    ComPtr<IWebPageCache> page;
    HRESULT hr = CoUnmarshalInterface(stream.Get(), IID_IWebPageCache, page.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) {
      std::fprintf(stderr, "getpage_peer: unmarshaling: 0x%08X\n", static_cast<unsigned>(hr));
      status = 1;
    }
    const std::optional<std::u16string> urls[] = {std::nullopt, u"", u"Köln 🏨"};
    for (const auto& url : urls) {
      if (!page) break;
      BSTR in = url ? SysAllocStringLen(url->data(), static_cast<UINT>(url->size())) : nullptr;
      BSTR out = nullptr;
      hr = how == "async" ? get_page_async(page.Get(), in, &out) : page->GetPage(in, &out);
      SysFreeString(in);
      if (FAILED(hr)) {
        std::fprintf(stderr, "getpage_peer: GetPage: 0x%08X\n", static_cast<unsigned>(hr));
        status = 1;
      } else if (!out) {
        std::printf("null\n");
      } else {
        std::printf("\"%s\"\n", innkeep::to_utf8({out, SysStringLen(out)}).c_str());
      }
      SysFreeString(out);
    }
  }
  CoUninitialize();
  return status;
}
