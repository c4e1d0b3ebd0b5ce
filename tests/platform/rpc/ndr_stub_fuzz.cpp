// The NDR engine's stubs on arbitrary requests: the first byte picks the method, the rest is
// its request body. A request either reaches the object and gets a reply, or is refused with an
// RPC error; nothing leaks either way (the fuzzer runs with leak detection).
#include <innkeep/bstr.h>

#include "ndr_fuzz_targets.h"
#include "ndr_test_channel.h"
#include "ndr_test_object.h"

namespace {

class PageObject final : public innkeep::ComObject<IWebPageCache> {
 public:
  HRESULT STDMETHODCALLTYPE GetPage(BSTR URL, BSTR* HTMLText) override {
    *HTMLText = URL ? SysAllocStringLen(URL, SysStringLen(URL)) : nullptr;
    return S_OK;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ndr_fuzz;
  if (size == 0) return 0;
  uint8_t method = data[0] % kMethods;
  bool page = method == 0;
  innkeep::ComPtr<IPSFactoryBuffer> made = factory(page);
  innkeep::ComPtr<IUnknown> object;
  if (page)
    object.Attach(new PageObject);
  else
    object.Attach(static_cast<ITestNdr*>(new innkeep::test::TestNdrObject));
  innkeep::ComPtr<IRpcStubBuffer> stub;
  require(made->CreateStub(page ? IID_IWebPageCache : IID_ITestNdr, object.Get(), &stub) == S_OK);
  std::vector<uint8_t> request(data + 1, data + size);
  RPCOLEMESSAGE message = innkeep::test::request_message(request, page ? 3u : 3u + method - 1u);
  innkeep::test::ScriptedChannel replies;
  replies.AddRef();
  HRESULT hr = stub->Invoke(&message, &replies);
  require(hr == S_OK || refusal(hr));
  if (hr == S_OK) require(message.cbBuffer >= sizeof(HRESULT));
  return 0;
}
