// The NDR engine's proxies on arbitrary replies: the first byte picks the method, the rest is
// the reply its call gets. A reply either decodes whole, handing back its values and HRESULT, or
// the call fails with nothing handed back; nothing leaks either way.
#include <innkeep/bstr.h>
#include <innkeep/task_memory.h>

#include "ndr_fuzz_targets.h"
#include "ndr_test_channel.h"

namespace {

using ndr_fuzz::require;

void call(uint8_t method, void* proxy) {
  if (method == 0) {
    auto* page = static_cast<IWebPageCache*>(proxy);
    BSTR url = SysAllocString(u"http://example.com/");
    BSTR text = nullptr;
    HRESULT hr = page->GetPage(url, &text);
    if (FAILED(hr)) require(text == nullptr);
    SysFreeString(text);
    SysFreeString(url);
    return;
  }
  auto* ndr = static_cast<ITestNdr*>(proxy);
  switch (method) {
    case 1: {
      LONG total = 7;
      if (FAILED(ndr->Add(1, 2, &total))) require(total == 0);
      return;
    }
    case 2: {
      SHORT items[] = {1, 2};
      LONG sum = 7;
      if (FAILED(ndr->SumItems(2, items, &sum))) require(sum == 0);
      return;
    }
    case 3: {
      Counted* in = make_counted(3, {1, 2, 3});
      Counted* out = nullptr;
      HRESULT hr = ndr->Reverse(in, &out);
      if (FAILED(hr)) require(out == nullptr);
      if (out) require(items_of(out).size() == static_cast<size_t>(out->count));
      CoTaskMemFree(out);
      CoTaskMemFree(in);
      return;
    }
    default: {
      BSTR text = SysAllocString(u"text");
      LONGLONG big = 7;
      if (FAILED(ndr->Mix(2.5, &text, &big))) require(big == 0);
      SysFreeString(text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ndr_fuzz;
  if (size == 0) return 0;
  uint8_t method = data[0] % kMethods;
  bool page = method == 0;
  innkeep::ComPtr<IPSFactoryBuffer> made = factory(page);
  innkeep::test::OuterUnknown outer;
  innkeep::ComPtr<IRpcProxyBuffer> proxy;
  void* object = nullptr;
  require(made->CreateProxy(&outer, page ? IID_IWebPageCache : IID_ITestNdr, &proxy, &object) == S_OK);
  innkeep::ComPtr<innkeep::test::ScriptedChannel> channel;
  channel.Attach(new innkeep::test::ScriptedChannel);
  channel->reply.assign(data + 1, data + size);
  require(proxy->Connect(channel.Get()) == S_OK);
  call(method, object);
  require(channel->buffers_freed == channel->buffers_given);
  static_cast<IUnknown*>(object)->Release();
  return 0;
}
