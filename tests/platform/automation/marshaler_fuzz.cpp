// Feeds arbitrary bytes to the automation marshaler for IReservation, as a channel would: the
// first byte names the method's slot, the second whether the rest is a request for the stub
// (even) or a reply for the proxy (odd). Nothing in them may crash either, leak, or leave a
// failed call's output set; the stub serves a real Reservation.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/com_object.h>
#include <innkeep/internal/automation_marshaler.h>
#include <innkeep/module.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <Quorvath.h>

#include "../rpc/object_table.h"

namespace {

// Checks with abort() rather than assert, so the checks also hold in a build with NDEBUG, and a
// broken rule ends the process, which the fuzzer reports as a crash.
void require(bool condition) {
  if (!condition) std::abort();
}

// Global because remove_root runs from atexit, whose handlers take no argument.
std::string fuzz_root;

void remove_root() {
  std::error_code ignored;
  std::filesystem::remove_all(fuzz_root, ignored);
}

wire_test::object_table& objects() {
  static auto* table = new wire_test::object_table;  // lives as long as the process
  return *table;
}
innkeep::rpc::interface_wire& fuzz_wire(IRpcChannelBuffer*) { return objects(); }

// Hands the stub's reply back, or answers every request with `reply`.
class fuzz_channel final : public innkeep::ComObject<IRpcChannelBuffer> {
 public:
  HRESULT STDMETHODCALLTYPE GetBuffer(RPCOLEMESSAGE* message, REFIID) override {
    // The same storage serves request and reply: a second GetBuffer during a call overwrites the
    // bytes the message pointed at, so a stub has to be done reading the request before it asks
    // for room for its reply.
    buffer_.assign(message->cbBuffer, 0);
    message->Buffer = buffer_.data();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SendReceive(RPCOLEMESSAGE* message, ULONG*) override {
    // Copies `reply`, so whatever the proxy does to the buffer leaves the original alone; the
    // request that was in buffer_ is dropped unread.
    buffer_ = reply;
    message->Buffer = buffer_.data();
    message->cbBuffer = static_cast<ULONG>(buffer_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FreeBuffer(RPCOLEMESSAGE* message) override {
    // Only the pointer is cleared. The bytes belong to buffer_ and go with the channel or with the
    // next assign.
    message->Buffer = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDestCtx(DWORD* context, void**) override {
    *context = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsConnected() override { return S_OK; }

  std::vector<uint8_t> reply;

 private:
  std::vector<uint8_t> buffer_;
};

struct marshaler {
  IPSFactoryBuffer* factory = nullptr;
  IReservation* object = nullptr;
};

marshaler* prepare() {
  fuzz_root = (std::filesystem::temp_directory_path() / "innkeep-fuzz-XXXXXX").string();
  // mkdtemp replaces the X's in place, so from here on fuzz_root is the real directory.
  // remove_root is registered only after that succeeded.
  if (mkdtemp(fuzz_root.data()) == nullptr) return nullptr;
  std::atexit(remove_root);
  setenv("INNKEEP_ROOT", fuzz_root.c_str(), 1);
  CoInitialize(nullptr);
  HMODULE quorvath = LoadLibraryA(QUORVATH_PATH);
  auto register_server =
      quorvath ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(quorvath, "DllRegisterServer")) : nullptr;
  if (!register_server || FAILED(register_server())) return nullptr;
  innkeep::set_interface_wire_source(&fuzz_wire);
  auto* made = new marshaler;
  if (FAILED(innkeep::create_automation_marshaler(IID_IPSFactoryBuffer, reinterpret_cast<void**>(&made->factory))) ||
      FAILED(CoCreateInstance(CLSID_Reservation, nullptr, CLSCTX_INPROC_SERVER, IID_IReservation,
                              reinterpret_cast<void**>(&made->object))))
    return nullptr;
  return made;
}

// Each input gets a fresh stub and channel but the one shared object, so values put by an earlier
// input are still there. Invoke's result is ignored, since refusing malformed bytes is a proper
// outcome.
void serve(marshaler& m, ULONG slot, std::span<const uint8_t> request) {
  IRpcStubBuffer* stub = nullptr;
  require(SUCCEEDED(m.factory->CreateStub(IID_IReservation, m.object, &stub)));
  auto* channel = new fuzz_channel;
  RPCOLEMESSAGE message{};
  message.iMethod = slot;
  message.cbBuffer = static_cast<ULONG>(request.size());
  channel->GetBuffer(&message, IID_IReservation);
  if (!request.empty()) std::memcpy(message.Buffer, request.data(), request.size());
  stub->Invoke(&message, channel);
  channel->Release();
  stub->Release();
}

void call(marshaler& m, ULONG slot, std::span<const uint8_t> reply) {
  IRpcProxyBuffer* buffer = nullptr;
  IReservation* proxy = nullptr;
  require(SUCCEEDED(m.factory->CreateProxy(nullptr, IID_IReservation, &buffer, reinterpret_cast<void**>(&proxy))));
  auto* channel = new fuzz_channel;
  channel->reply.assign(reply.begin(), reply.end());
  buffer->Connect(channel);
  // Calling by slot number lets one get branch and one put branch cover all the string properties;
  // the object goes in as the explicit first argument.
  auto** vtable = *reinterpret_cast<void***>(proxy);
  if (slot == 3) {
    UINT count = 0;
    proxy->GetTypeInfoCount(&count);
  } else if (slot == 5) {
    std::u16string names[] = {u"City", u"Summary"};
    LPOLESTR pointers[] = {names[0].data(), names[1].data()};
    DISPID ids[2] = {};
    proxy->GetIDsOfNames(IID_NULL, pointers, 2, 0, ids);
  } else if (slot == 6) {
    BSTR text = SysAllocString(u"before");
    VARIANT arguments[2];
    // By reference, so a reply may replace `text`; the SysFreeString at the end frees whichever
    // string it then holds.
    arguments[0].vt = VT_BYREF | VT_BSTR;
    arguments[0].pbstrVal = &text;
    arguments[1].vt = VT_I4;
    arguments[1].lVal = 7;
    DISPPARAMS params{arguments, nullptr, 2, 0};
    VARIANT result;
    EXCEPINFO exception;
    UINT arg_err = 0;
    HRESULT hr = proxy->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &result, &exception, &arg_err);
    if (FAILED(hr)) require(result.vt == VT_EMPTY);
    if (hr != DISP_E_EXCEPTION) require(exception.bstrSource == nullptr && exception.bstrDescription == nullptr);
    VariantClear(&result);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    SysFreeString(text);
  } else if (slot % 2 == 1) {  // a get: HotelName's to DepartureDate's, and Summary's
    BSTR out = nullptr;
    auto get = reinterpret_cast<HRESULT (*)(IReservation*, BSTR*)>(vtable[slot]);
    // A failed get must leave no string behind, even when the reply broke off after one was
    // decoded.
    if (FAILED(get(proxy, &out))) require(out == nullptr);
    SysFreeString(out);
  } else {
    BSTR in = SysAllocString(u"Hôtel");
    auto put = reinterpret_cast<HRESULT (*)(IReservation*, BSTR)>(vtable[slot]);
    put(proxy, in);
    SysFreeString(in);
  }
  // The interface pointer goes first, then the buffer is disconnected from the channel, and this
  // function's own channel reference goes last.
  proxy->Release();
  buffer->Disconnect();
  buffer->Release();
  channel->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static marshaler* m = prepare();
  require(m != nullptr);
  if (size < 2) return 0;
  // Yields slots 3 to 19: a first byte of 0 gives 3, 16 gives 19, 17 wraps to 3 again, and 19
  // gives 5, GetIDsOfNames.
  ULONG slot = 3 + data[0] % 17;  // IDispatch's and IReservation's, GetTypeInfo (4) among them
  std::span<const uint8_t> body(data + 2, size - 2);
  if (data[1] % 2 == 0) {
    serve(*m, slot, body);
  } else if (slot != 4) {
    // Slot 4 is kept out because call() has no branch for it: being even, it would be called as a
    // put, with a BSTR where GetTypeInfo takes other arguments. For the stub the slot is just a
    // number in the message.
    call(*m, slot, body);
  }
  return 0;
}
