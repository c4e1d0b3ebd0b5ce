// Another process that uses a test object through a reference it reads from a file: the other
// half of the local-reference tests. Joins an STA of its own, unmarshals, combines, and relays
// through an object of its own `depth` deep (so that the exporting process calls back into this
// one while it waits). "leave" ends the process without giving anything back, as a killed
// process would. "error" expects Combine to fail instead, asks the object whether it leaves error
// objects for ITestCombiner and for ITestRelay, and prints those two answers and the error object
// the failure left, on one line: COMBINER RELAY|GUID|source|description|help file|help context.
// "async" and "cancel" make Combine through a call object of its asynchronous twin
// (combine_async). "long" combines a text of 200 000 characters as well, whose call and reply take
// several packets each. Exit 0 when every answer was right; what went wrong is on stderr.
#include <innkeep/apartment.h>
#include <innkeep/async_call.h>
#include <innkeep/bstr.h>
#include <innkeep/codepage.h>
#include <innkeep/com_object.h>
#include <innkeep/com_ptr.h>
#include <innkeep/error_info.h>
#include <innkeep/marshal.h>
#include <innkeep/memory_stream.h>
#include <innkeep/registry.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "long_text.h"
#include "marshal_test_interfaces.h"

using innkeep::ComPtr;

namespace {

int failed(const char* what, HRESULT hr) {
  std::fprintf(stderr, "marshal_peer: %s: 0x%08X\n", what, static_cast<unsigned>(hr));
  return 1;
}

// Passes a relay back to `next` with itself, one level less deep.
class PeerRelay final : public innkeep::ComObject<ITestRelay> {
 public:
  HRESULT STDMETHODCALLTYPE Relay(ITestRelay* next, LONG depth, LONG* reached) override {
    if (depth == 0 || next == nullptr) {
      *reached = -1;
      return S_OK;
    }
    return next->Relay(this, depth - 1, reached);
  }
};

std::string text_of(IErrorInfo* info, HRESULT (STDMETHODCALLTYPE IErrorInfo::*get)(BSTR*)) {
  BSTR text = nullptr;
  if (FAILED((info->*get)(&text))) return "?";
  std::string out = innkeep::to_utf8({reinterpret_cast<const char16_t*>(text), SysStringLen(text)});
  SysFreeString(text);
  return out;
}

// Combines 2, 3 and `text`, and checks the answer: 5, and the text with "!" after it.
int combine_checked(ITestCombiner* combiner, const std::u16string& text) {
  BSTR sent = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
  LONG sum = 0;
  BSTR joined = nullptr;
  HRESULT combined = combiner->Combine(2, 3, sent, &sum, &joined);
  SysFreeString(sent);
  if (FAILED(combined)) return failed("Combine", combined);
  std::u16string answer(reinterpret_cast<const char16_t*>(joined), SysStringLen(joined));
  SysFreeString(joined);
  if (sum != 5 || answer != text + u"!") return failed("Combine's answer", E_UNEXPECTED);
  return 0;
}

// The caller's error object after a failed Combine.
int report_error(ITestCombiner* combiner) {
  LONG sum = 0;
  BSTR joined = nullptr;
  HRESULT combined = combiner->Combine(0, 0, nullptr, &sum, &joined);
  SysFreeString(joined);
  if (SUCCEEDED(combined)) return failed("Combine, which was to fail,", combined);
  // As a client does before it asks for the error object: whether the object leaves one.
  ComPtr<ISupportErrorInfo> support;
  if (HRESULT hr = combiner->QueryInterface(IID_ISupportErrorInfo, support.ReleaseAndGetVoidAddress()); hr != S_OK)
    return failed("QueryInterface for ISupportErrorInfo", hr);
  HRESULT for_combiner = support->InterfaceSupportsErrorInfo(IID_ITestCombiner);
  HRESULT for_relay = support->InterfaceSupportsErrorInfo(IID_ITestRelay);
  ComPtr<IErrorInfo> info;
  if (HRESULT hr = GetErrorInfo(0, &info); hr != S_OK) return failed("GetErrorInfo", hr);
  GUID guid = GUID_NULL;
  DWORD context = 0;
  info->GetGUID(&guid);
  info->GetHelpContext(&context);
  std::printf("%08X %08X|%s|%s|%s|%s|%u\n", static_cast<unsigned>(for_combiner), static_cast<unsigned>(for_relay),
              innkeep::guid_to_string(guid).c_str(), text_of(info.Get(), &IErrorInfo::GetSource).c_str(),
              text_of(info.Get(), &IErrorInfo::GetDescription).c_str(),
              text_of(info.Get(), &IErrorInfo::GetHelpFile).c_str(), static_cast<unsigned>(context));
  return 0;
}

std::string utf8_of(BSTR text) {
  return innkeep::to_utf8({reinterpret_cast<const char16_t*>(text), SysStringLen(text)});
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Begin_Combine(1, 2, "async") on a call object, then a wait that finds it still out
// ("pending"). Then either the reply ("finished SUM TEXT"), or a cancel, whose Finish_ result it
// prints ("cancelled 0x..."), before an ordinary Combine on the same proxy ("then SUM").
int combine_async(ITestCombiner* combiner, bool cancel) {
  ComPtr<ICallFactory> factory;
  if (HRESULT hr = combiner->QueryInterface(IID_ICallFactory, factory.ReleaseAndGetVoidAddress()); FAILED(hr))
    return failed("QueryInterface(ICallFactory)", hr);
  ComPtr<IUnknown> made;
  if (HRESULT hr = factory->CreateCall(IID_AsyncITestCombiner, nullptr, IID_AsyncITestCombiner, &made); FAILED(hr))
    return failed("CreateCall", hr);
  ComPtr<AsyncITestCombiner> call;
  ComPtr<ISynchronize> sync;
  if (FAILED(made.As(call)) || FAILED(made.As(sync))) return failed("the call object's interfaces", E_NOINTERFACE);
  BSTR text = SysAllocString(u"async");
  HRESULT begun = call->Begin_Combine(1, 2, text);
  SysFreeString(text);
  if (FAILED(begun)) return failed("Begin_Combine", begun);
  if (HRESULT hr = sync->Wait(0, 1); hr != RPC_S_CALLPENDING) return failed("the first wait", hr);
  say("pending");
  LONG sum = 0;
  BSTR joined = nullptr;
  if (!cancel) {
    if (HRESULT hr = sync->Wait(0, 60000); hr != S_OK) return failed("the wait for the reply", hr);
    if (HRESULT hr = call->Finish_Combine(&sum, &joined); FAILED(hr)) return failed("Finish_Combine", hr);
    say("finished " + std::to_string(sum) + " " + utf8_of(joined));
    SysFreeString(joined);
    return 0;
  }
  ComPtr<ICancelMethodCalls> canceller;
  if (HRESULT hr = made.As(canceller); FAILED(hr)) return failed("QueryInterface(ICancelMethodCalls)", hr);
  if (HRESULT hr = canceller->Cancel(0); hr != S_OK) return failed("Cancel", hr);
  if (HRESULT hr = sync->Wait(0, 0); hr != S_OK) return failed("the wait after the cancel", hr);
  char result[16];
  std::snprintf(result, sizeof result, "0x%08X", static_cast<unsigned>(call->Finish_Combine(&sum, &joined)));
  say(std::string("cancelled ") + result);
  if (HRESULT hr = combiner->Combine(3, 4, nullptr, &sum, &joined); FAILED(hr)) return failed("the next Combine", hr);
  SysFreeString(joined);
  say("then " + std::to_string(sum));
  return 0;
}

}  // namespace

HRESULT unmarshal_file(const std::string& path, ComPtr<ITestCombiner>& combiner) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> reference((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ComPtr<IStream> stream;
  stream.Attach(innkeep::create_memory_stream(reference));
  return CoUnmarshalInterface(stream.Get(), IID_ITestCombiner, combiner.ReleaseAndGetVoidAddress());
}

// Combines with the first object, says so, then with the one of the second reference file,
// and says so again.
int combine_both(ITestCombiner* first, const std::string& second_path) {
  LONG sum = 0;
  BSTR joined = nullptr;
  if (HRESULT hr = first->Combine(1, 1, nullptr, &sum, &joined); FAILED(hr)) return failed("the first Combine", hr);
  SysFreeString(joined);
  std::printf("first\n");
  std::fflush(stdout);
  ComPtr<ITestCombiner> second;
  if (HRESULT hr = unmarshal_file(second_path, second); FAILED(hr)) return failed("the second unmarshaling", hr);
  if (HRESULT hr = second->Combine(2, 2, nullptr, &sum, &joined); FAILED(hr)) return failed("the second Combine", hr);
  SysFreeString(joined);
  std::printf("second\n");
  std::fflush(stdout);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: marshal_peer REFERENCE-FILE DEPTH [stay|leave|error|second|async|cancel|long]\n");
    return 2;
  }
  std::string mode = argc > 3 ? argv[3] : "stay";
  if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) return failed("CoInitializeEx", hr);
  ComPtr<ITestCombiner> combiner;
  if (HRESULT hr = unmarshal_file(argv[1], combiner); FAILED(hr)) return failed("CoUnmarshalInterface", hr);
  if (mode == "second") {
    int status = combine_both(combiner.Get(), std::string(argv[1]) + ".second");
    combiner = nullptr;
    CoUninitialize();
    return status;
  }
  if (mode == "async" || mode == "cancel") {
    int status = combine_async(combiner.Get(), mode == "cancel");
    combiner = nullptr;
    CoUninitialize();
    return status;
  }
  if (mode == "error") {
    int status = report_error(combiner.Get());
    combiner = nullptr;
    CoUninitialize();
    return status;
  }
  if (int status = combine_checked(combiner.Get(), std::u16string(u"h\u00e9llo\0x", 7))) return status;
  if (mode == "long")
    if (int status = combine_checked(combiner.Get(), innkeep::test::long_text(200000))) return status;

  ComPtr<ITestRelay> relay;
  if (HRESULT hr = combiner.As(relay); FAILED(hr)) return failed("QueryInterface(ITestRelay)", hr);
  ComPtr<ITestRelay> mine;
  mine.Attach(new PeerRelay);
  LONG reached = 0;
  if (HRESULT hr = relay->Relay(mine.Get(), std::atoi(argv[2]), &reached); FAILED(hr)) return failed("Relay", hr);
  std::printf("%ld\n", static_cast<long>(reached));
  std::fflush(stdout);
  if (mode == "leave") _exit(0);
  relay = nullptr;
  combiner = nullptr;
  CoUninitialize();
  return 0;
}
