// Hallowick: exercises the outside greeter from the console in two passes, a raw one over plain
// pointers and strings and a smart one over owning wrappers that reports its first failure as
// one "ERROR: " line. It prints nothing else and always exits 0.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>
#include <innkeep/com_error.h>
#include <innkeep/interface_ptr.h>
#include <innkeep/owned_bstr.h>

#include <cstdio>
#include <optional>

#include <Greeter.h>

namespace {

constexpr OLECHAR kIntroduction[] = u"Hi there, my name is Mara Quill.";
constexpr OLECHAR kCompliment[] = u"You listen better than anyone I know.";
static_assert(sizeof kIntroduction / sizeof(OLECHAR) - 1 == 32 && sizeof kCompliment / sizeof(OLECHAR) - 1 == 37);

// The error's text alone: the error object it may carry is not shown.
void report(const innkeep::ComError& error) {
  std::fputs("ERROR: ", stdout);
  std::fputs(error.message().c_str(), stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

void check(HRESULT hr, IUnknown* object) {
  if (FAILED(hr)) innkeep::raise_com_error(hr, object, IID_IGreeter);
}

// Examines only ExchangeText's result, and raises its failure once everything it took is given
// back. Without a first greeter there is nothing to call.
void raw_pass() {
  IGreeter* greeter = nullptr;
  CoCreateInstance(CLSID_InprocGreeter, nullptr, CLSCTX_ALL, IID_IGreeter, reinterpret_cast<void**>(&greeter));
  if (greeter == nullptr) return;
  BSTR introduction = SysAllocString(kIntroduction);
  greeter->PutText(introduction);
  SysFreeString(introduction);
  BSTR text = nullptr;
  greeter->GetText(&text);
  SysReAllocString(&text, kCompliment);
  const HRESULT hr = greeter->ExchangeText(&text);
  std::optional<innkeep::ComError> failure;
  if (FAILED(hr)) failure.emplace(hr, greeter, IID_IGreeter);
  SysFreeString(text);
  greeter->Release();
  if (failure) throw *failure;
}

void smart_pass() {
  innkeep::InterfacePtr<IGreeter> greeter(CLSID_LocalGreeter);
  innkeep::OwnedBstr introduction(kIntroduction);
  check(greeter->PutText(introduction.get()), greeter.Get());
  BSTR received = nullptr;
  check(greeter->GetText(&received), greeter.Get());
  innkeep::OwnedBstr sentence = innkeep::OwnedBstr::adopt(received);
  sentence = kCompliment;
  check(greeter->ExchangeText(sentence.in_out()), greeter.Get());
}

void run(void (*pass)()) {
  try {
    pass();
  } catch (const innkeep::ComError& error) {
    report(error);
  }
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  run(&raw_pass);
  run(&smart_pass);
  CoUninitialize();
  return 0;
}
