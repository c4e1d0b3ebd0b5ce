// Grintovel: calls GetPage on WebPageCache through a call object of AsyncIWebPageCache, spins
// while the call is out, and every 156 turns offers to cancel it. The answer is never shown.
// When the call cannot be set up or started it says why on standard error and exits 1.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/async_call.h>
#include <innkeep/bstr.h>
#include <innkeep/com_error.h>

#include <cstdio>

#include <Zuloquent.h>

#include "spinner.h"

namespace {

// The server ignores it; it names the page a real cache would fetch.
constexpr OLECHAR kDefaultUrl[] = u"http://www.example.com/";

constexpr DWORD kWaitMilliseconds = 1;

struct Call {
  AsyncIWebPageCache* call = nullptr;
  ICallFactory* factory = nullptr;
  IWebPageCache* cache = nullptr;
  ISynchronize* completion = nullptr;
  ICancelMethodCalls* cancel = nullptr;

  Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() {
    for (IUnknown* held : {static_cast<IUnknown*>(call), static_cast<IUnknown*>(factory), static_cast<IUnknown*>(cache),
                           static_cast<IUnknown*>(completion), static_cast<IUnknown*>(cancel)})
      if (held != nullptr) held->Release();
  }
};

void check(HRESULT hr) {
  if (FAILED(hr)) innkeep::raise_com_error(hr);
}

// A failed cancel changes nothing: the wait goes on until the call ends.
void cancel(Call& held) {
  if (held.cancel == nullptr) held.call->QueryInterface(IID_ICancelMethodCalls, reinterpret_cast<void**>(&held.cancel));
  if (held.cancel != nullptr) held.cancel->Cancel(0);
}

void fetch(BSTR url) {
  Call held;
  check(CoCreateInstance(CLSID_WebPageCache, nullptr, CLSCTX_ALL, IID_IWebPageCache,
                         reinterpret_cast<void**>(&held.cache)));
  check(held.cache->QueryInterface(IID_ICallFactory, reinterpret_cast<void**>(&held.factory)));
  check(held.factory->CreateCall(IID_AsyncIWebPageCache, nullptr, IID_AsyncIWebPageCache,
                                 reinterpret_cast<IUnknown**>(&held.call)));
  check(held.call->QueryInterface(IID_ISynchronize, reinterpret_cast<void**>(&held.completion)));
  std::fputs("Before calling GetPage() asynchronously.\n", stdout);
  std::fflush(stdout);
  check(held.call->Begin_GetPage(url));
  grintovel::Spinner spinner;
  while (held.completion->Wait(0, kWaitMilliseconds) == RPC_S_CALLPENDING) {
    if (grintovel::turn(spinner, stdout, &grintovel::ask_to_cancel) == grintovel::kCancelRequest) cancel(held);
  }
  BSTR answer = nullptr;
  held.call->Finish_GetPage(&answer);
  SysFreeString(answer);
}

}  // namespace

int main() {
  CoInitialize(nullptr);
  BSTR url = SysAllocString(kDefaultUrl);
  int status = 0;
  try {
    fetch(url);
  } catch (const innkeep::ComError& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "Grintovel: %s\n", error.message().c_str());
    status = 1;
  }
  std::fflush(stdout);
  SysFreeString(url);
  CoUninitialize();
  return status;
}
