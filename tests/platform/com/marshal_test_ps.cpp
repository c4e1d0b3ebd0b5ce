// A proxy/stub library written by hand, as an in-process server whose class object answers
// IPSFactoryBuffer: the plug that generated or interpreted proxies and stubs fill in. Arguments
// travel in NDR: integers as they are, texts in the BSTR wire form, an interface pointer as an
// object reference behind a unique pointer (referent id, byte count, conformance, bytes).
#include <innkeep/async_call.h>
#include <innkeep/bstr.h>
#include <innkeep/class_factory.h>
#include <innkeep/com_object.h>
#include <innkeep/com_ptr.h>
#include <innkeep/entry_guard.h>
#include <innkeep/internal/bstr_wire.h>
#include <innkeep/marshal.h>
#include <innkeep/memory_stream.h>
#include <innkeep/proxy_stub.h>
#include <innkeep/thread.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <type_traits>

#include "marshal_test_interfaces.h"

namespace {

using innkeep::byte_writer;
using innkeep::ComObject;
using innkeep::ComPtr;
using innkeep::rpc::ndr_reader;
using innkeep::rpc::ndr_referent_ids;

std::atomic<long> live_objects{0};

// Counts the module's objects, so that it is not unloaded under them.
struct Counted {
  Counted() { ++live_objects; }
  ~Counted() { --live_objects; }
};

// Frees a BSTR the stub owns, however the call ends.
struct OwnedBstr {
  BSTR value = nullptr;
  ~OwnedBstr() { SysFreeString(value); }
};

constexpr ULONG kFirstMethod = 3;  // after IUnknown's three

// Marshaled for the channel's destination: another apartment, or another process.
void write_interface(byte_writer& out, REFIID iid, IUnknown* pointer, ndr_referent_ids& ids,
                     IRpcChannelBuffer* channel) {
  out.align(4);
  if (pointer == nullptr) {
    out.u32(0);
    return;
  }
  ComPtr<IStream> stream;
  stream.Attach(innkeep::create_memory_stream());
  DWORD context = MSHCTX_INPROC;
  if (HRESULT hr = channel->GetDestCtx(&context, nullptr); FAILED(hr))
    throw innkeep::Failure(hr, "asking the channel where it leads");
  HRESULT hr = CoMarshalInterface(stream.Get(), iid, pointer, context, nullptr, MSHLFLAGS_NORMAL);
  if (FAILED(hr)) throw innkeep::Failure(hr, "marshaling an interface argument");
  std::vector<uint8_t> reference = innkeep::stream_contents(stream.Get());
  out.u32(ids.next());
  out.u32(static_cast<uint32_t>(reference.size()));
  out.u32(static_cast<uint32_t>(reference.size()));
  out.raw(reference);
}

template <class Interface>
ComPtr<Interface> read_interface(ndr_reader& in) {
  in.align(4);
  ComPtr<Interface> pointer;
  if (in.u32("interface pointer") == 0) return pointer;
  uint32_t size = in.u32("reference size");
  if (in.u32("reference conformance") != size) throw innkeep::rpc::ndr_error("a reference's two sizes differ");
  auto bytes = in.bytes(size, "reference");
  ComPtr<IStream> stream;
  stream.Attach(innkeep::create_memory_stream({bytes.begin(), bytes.end()}));
  HRESULT hr = CoUnmarshalInterface(stream.Get(), interface_id<Interface>::value, pointer.ReleaseAndGetVoidAddress());
  if (FAILED(hr)) throw innkeep::Failure(hr, "unmarshaling an interface argument");
  return pointer;
}

// A request's buffer from `channel`, holding `arguments`.
HRESULT fill(IRpcChannelBuffer& channel, RPCOLEMESSAGE& message, ULONG method, const byte_writer& arguments) {
  message.iMethod = method;
  message.cbBuffer = static_cast<ULONG>(arguments.size());
  if (HRESULT hr = channel.GetBuffer(&message, IID_ITestCombiner); FAILED(hr)) return hr;
  std::copy(arguments.bytes().begin(), arguments.bytes().end(), static_cast<uint8_t*>(message.Buffer));
  return S_OK;
}

// A reply's results, taken by `read`, and the call's own HRESULT that ends them.
HRESULT read_results(RPCOLEMESSAGE& message, const std::function<void(ndr_reader&)>& read) {
  return innkeep::guarded([&]() -> HRESULT {
    ndr_reader in(message.Buffer, message.cbBuffer);
    read(in);
    in.align(4);
    return static_cast<HRESULT>(in.u32("HRESULT"));
  });
}

// Combine's request and reply, for its proxy and its call object alike.
byte_writer combine_arguments(LONG a, LONG b, BSTR text) {
  byte_writer arguments;
  ndr_referent_ids ids;
  arguments.u32(static_cast<uint32_t>(a));
  arguments.u32(static_cast<uint32_t>(b));
  innkeep::rpc::write_bstr_wire(arguments, text, ids);
  return arguments;
}
void read_combined(ndr_reader& in, LONG* sum, BSTR* joined) {
  *sum = static_cast<LONG>(in.u32("sum"));
  *joined = innkeep::rpc::read_bstr_wire(in);
}

// What every interface proxy shares: IUnknown delegated to the proxy manager, and a call sent
// through the channel it is connected to.
template <class Interface>
class ProxyOf : public Interface {
 public:
  explicit ProxyOf(IUnknown* outer) : outer_(outer) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return outer_->QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }

  ComPtr<IRpcChannelBuffer> channel;

 protected:
  // Sends the arguments and has `read` take the results; the call's own HRESULT ends them.
  HRESULT call(ULONG method, const byte_writer& arguments, const std::function<void(ndr_reader&)>& read) {
    if (!channel) return RPC_E_DISCONNECTED;
    RPCOLEMESSAGE message{};
    if (HRESULT hr = fill(*channel.Get(), message, method, arguments); FAILED(hr)) return hr;
    ULONG status = 0;
    HRESULT hr = channel->SendReceive(&message, &status);
    if (SUCCEEDED(hr)) hr = read_results(message, read);
    channel->FreeBuffer(&message);
    return hr;
  }

 private:
  IUnknown* outer_;
};

class CombinerProxy final : public ProxyOf<ITestCombiner> {
 public:
  using ProxyOf::ProxyOf;
  HRESULT STDMETHODCALLTYPE Combine(LONG a, LONG b, BSTR text, LONG* sum, BSTR* joined) override {
    if (sum == nullptr || joined == nullptr) return E_POINTER;
    *sum = 0;
    *joined = nullptr;
    return innkeep::guarded([&]() -> HRESULT {
      return call(kFirstMethod, combine_arguments(a, b, text), [&](ndr_reader& in) { read_combined(in, sum, joined); });
    });
  }
};

class RelayProxy final : public ProxyOf<ITestRelay> {
 public:
  using ProxyOf::ProxyOf;
  HRESULT STDMETHODCALLTYPE Relay(ITestRelay* next, LONG depth, LONG* reached) override {
    if (reached == nullptr) return E_POINTER;
    *reached = 0;
    return innkeep::guarded([&]() -> HRESULT {
      byte_writer arguments;
      ndr_referent_ids ids;
      if (!channel) return RPC_E_DISCONNECTED;
      write_interface(arguments, IID_ITestRelay, next, ids, channel.Get());
      arguments.align(4);
      arguments.u32(static_cast<uint32_t>(depth));
      return call(kFirstMethod, arguments, [&](ndr_reader& in) { *reached = static_cast<LONG>(in.u32("reached")); });
    });
  }
};

// A call object of AsyncITestCombiner: Begin_ sends Combine's request through the channel and
// returns, Finish_ receives its reply. ISynchronize and ICancelMethodCalls are the platform's
// completion, aggregated.
class CombinerCall final : public AsyncITestCombiner, Counted {
 public:
  explicit CombinerCall(ComPtr<IAsyncRpcChannelBuffer> channel) : channel_(std::move(channel)) {}
  HRESULT init() { return innkeep::create_call_completion(this, &completion_); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_ISynchronize || riid == IID_ICancelMethodCalls) return completion_->QueryInterface(riid, object);
    if (riid != IID_IUnknown && riid != IID_AsyncITestCombiner) return E_NOINTERFACE;
    *object = static_cast<AsyncITestCombiner*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Begin_Combine(LONG a, LONG b, BSTR text) override {
    return innkeep::guarded([&]() -> HRESULT {
      if (HRESULT hr = fill(*channel_.Get(), message_, kFirstMethod, combine_arguments(a, b, text)); FAILED(hr))
        return hr;
      ComPtr<ISynchronize> sync;
      if (HRESULT hr = completion_->QueryInterface(IID_ISynchronize, sync.ReleaseAndGetVoidAddress()); FAILED(hr))
        return hr;
      ULONG status = 0;
      return channel_->Send(&message_, sync.Get(), &status);
    });
  }
  HRESULT STDMETHODCALLTYPE Finish_Combine(LONG* sum, BSTR* joined) override {
    if (sum == nullptr || joined == nullptr) return E_POINTER;
    *sum = 0;
    *joined = nullptr;
    ULONG status = 0;
    HRESULT hr = channel_->Receive(&message_, &status);
    if (SUCCEEDED(hr)) hr = read_results(message_, [&](ndr_reader& in) { read_combined(in, sum, joined); });
    channel_->FreeBuffer(&message_);
    return hr;
  }

 private:
  ~CombinerCall() {
    channel_->FreeBuffer(&message_);  // a call still out is dropped
    completion_ = nullptr;
  }
  const ComPtr<IAsyncRpcChannelBuffer> channel_;
  ComPtr<IUnknown> completion_;
  RPCOLEMESSAGE message_{};
  std::atomic<ULONG> references_{1};
};

class GateProxy final : public ProxyOf<ITestGate> {
 public:
  using ProxyOf::ProxyOf;
  HRESULT STDMETHODCALLTYPE Pass() override {
    return innkeep::guarded([&]() -> HRESULT { return call(kFirstMethod, byte_writer{}, [](ndr_reader&) {}); });
  }
};

// The proxy's own, non-delegating object: the proxy manager holds it and connects it. The
// combiner's makes call objects of its asynchronous twin.
template <class Proxy>
class ProxyBuffer final : public ComObject<IRpcProxyBuffer, ICallFactory>, Counted {
 public:
  explicit ProxyBuffer(IUnknown* outer) : proxy_(outer) {}
  HRESULT STDMETHODCALLTYPE CreateCall(REFIID riid, IUnknown* outer, REFIID riid2, IUnknown** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!std::is_same_v<Proxy, CombinerProxy> || riid != IID_AsyncITestCombiner) return E_NOINTERFACE;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ComPtr<IAsyncRpcChannelBuffer> channel;
    if (!proxy_.channel) return RPC_E_DISCONNECTED;
    if (HRESULT hr = proxy_.channel->QueryInterface(IID_IAsyncRpcChannelBuffer, channel.ReleaseAndGetVoidAddress());
        FAILED(hr))
      return hr;
    ComPtr<CombinerCall> call;
    call.Attach(new CombinerCall(std::move(channel)));
    if (HRESULT hr = call->init(); FAILED(hr)) return hr;
    return call->QueryInterface(riid2, reinterpret_cast<void**>(object));
  }
  HRESULT STDMETHODCALLTYPE Connect(IRpcChannelBuffer* channel) override {
    proxy_.channel = ComPtr<IRpcChannelBuffer>(channel);
    return S_OK;
  }
  void STDMETHODCALLTYPE Disconnect() override { proxy_.channel = nullptr; }
  Proxy& proxy() { return proxy_; }

 private:
  Proxy proxy_;
};

// What every stub shares: the object's interface, and a call decoded, made and its results
// written into a buffer the channel gives.
template <class Interface>
class StubOf : public ComObject<IRpcStubBuffer>, Counted {
 public:
  HRESULT STDMETHODCALLTYPE Connect(IUnknown* server) override {
    if (server == nullptr) return E_POINTER;
    ComPtr<Interface> object;
    if (HRESULT hr = server->QueryInterface(interface_id<Interface>::value, object.ReleaseAndGetVoidAddress());
        FAILED(hr))
      return hr;
    std::lock_guard lock(mutex_);
    object_ = std::move(object);
    return S_OK;
  }
  // Another thread may disconnect the stub while a call runs: the call keeps its own reference.
  void STDMETHODCALLTYPE Disconnect() override {
    ComPtr<Interface> gone;
    std::lock_guard lock(mutex_);
    gone = std::move(object_);
  }
  HRESULT STDMETHODCALLTYPE Invoke(RPCOLEMESSAGE* message, IRpcChannelBuffer* channel) override {
    return innkeep::guarded([&]() -> HRESULT {
      ComPtr<Interface> object = connected();
      if (!object) return RPC_E_DISCONNECTED;
      if (message->iMethod != kFirstMethod) return RPC_E_INVALIDMETHOD;
      ndr_reader in(message->Buffer, message->cbBuffer);
      byte_writer out;
      HRESULT result = serve(*object.Get(), in, out);
      out.align(4);
      out.u32(static_cast<uint32_t>(result));
      message->cbBuffer = static_cast<ULONG>(out.size());
      if (HRESULT hr = channel->GetBuffer(message, interface_id<Interface>::value); FAILED(hr)) return hr;
      std::copy(out.bytes().begin(), out.bytes().end(), static_cast<uint8_t*>(message->Buffer));
      return S_OK;
    });
  }
  IRpcStubBuffer* STDMETHODCALLTYPE IsIIDSupported(REFIID riid) override {
    return riid == interface_id<Interface>::value ? this : nullptr;
  }
  ULONG STDMETHODCALLTYPE CountRefs() override { return connected() ? 1 : 0; }
  HRESULT STDMETHODCALLTYPE DebugServerQueryInterface(void** object) override {
    if (object == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *object = object_.Get();
    return object_ ? S_OK : E_UNEXPECTED;
  }
  void STDMETHODCALLTYPE DebugServerRelease(void*) override {}

 protected:
  // Reads the arguments, calls the object and writes its results; answers the call's HRESULT.
  virtual HRESULT serve(Interface& object, ndr_reader& in, byte_writer& out) = 0;

 private:
  ComPtr<Interface> connected() {
    std::lock_guard lock(mutex_);
    return object_;
  }

  std::mutex mutex_;
  ComPtr<Interface> object_;
};

class CombinerStub final : public StubOf<ITestCombiner> {
  HRESULT serve(ITestCombiner& object, ndr_reader& in, byte_writer& out) override {
    auto a = static_cast<LONG>(in.u32("a"));
    auto b = static_cast<LONG>(in.u32("b"));
    OwnedBstr text{innkeep::rpc::read_bstr_wire(in)};
    LONG sum = 0;
    OwnedBstr joined;
    HRESULT result = object.Combine(a, b, text.value, &sum, &joined.value);
    ndr_referent_ids ids;
    out.u32(static_cast<uint32_t>(sum));
    innkeep::rpc::write_bstr_wire(out, joined.value, ids);
    return result;
  }
};

class RelayStub final : public StubOf<ITestRelay> {
  HRESULT serve(ITestRelay& object, ndr_reader& in, byte_writer& out) override {
    ComPtr<ITestRelay> next = read_interface<ITestRelay>(in);
    in.align(4);
    auto depth = static_cast<LONG>(in.u32("depth"));
    LONG reached = 0;
    HRESULT result = object.Relay(next.Get(), depth, &reached);
    out.u32(static_cast<uint32_t>(reached));
    return result;
  }
};

class GateStub final : public StubOf<ITestGate> {
  HRESULT serve(ITestGate& object, ndr_reader&, byte_writer&) override { return object.Pass(); }
};

template <class Proxy>
HRESULT make_proxy(IUnknown* outer, IRpcProxyBuffer** buffer, void** object) {
  auto* made = new ProxyBuffer<Proxy>(outer);
  *buffer = made;
  *object = static_cast<decltype(&made->proxy())>(&made->proxy());
  outer->AddRef();  // the interface handed out counts on the outer object
  return S_OK;
}

template <class Stub>
HRESULT make_stub(IUnknown* server, IRpcStubBuffer** stub) {
  ComPtr<Stub> made;
  made.Attach(new Stub);
  if (HRESULT hr = made->Connect(server); FAILED(hr)) return hr;
  *stub = made.Detach();
  return S_OK;
}

class Factory final : public ComObject<IPSFactoryBuffer>, Counted {
 public:
  HRESULT STDMETHODCALLTYPE CreateProxy(IUnknown* outer, REFIID riid, IRpcProxyBuffer** proxy, void** object) override {
    if (proxy == nullptr || object == nullptr) return E_POINTER;
    *proxy = nullptr;
    *object = nullptr;
    if (outer == nullptr) return E_INVALIDARG;
    if (riid == IID_ITestCombiner) return make_proxy<CombinerProxy>(outer, proxy, object);
    if (riid == IID_ITestRelay) return make_proxy<RelayProxy>(outer, proxy, object);
    if (riid == IID_ITestGate) return make_proxy<GateProxy>(outer, proxy, object);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE CreateStub(REFIID riid, IUnknown* server, IRpcStubBuffer** stub) override {
    if (stub == nullptr) return E_POINTER;
    *stub = nullptr;
    if (riid == IID_ITestCombiner) return make_stub<CombinerStub>(server, stub);
    if (riid == IID_ITestRelay) return make_stub<RelayStub>(server, stub);
    if (riid == IID_ITestGate) return make_stub<GateStub>(server, stub);
    return E_NOINTERFACE;
  }
};

// The placed class: a relay that answers where it runs, and its class object.
class PlacedRelay final : public ComObject<ITestRelay>, Counted {
 public:
  HRESULT STDMETHODCALLTYPE Relay(ITestRelay* next, LONG depth, LONG* reached) override {
    if (reached == nullptr) return E_POINTER;
    if (depth > 0) return next ? next->Relay(this, depth - 1, reached) : E_POINTER;
    *reached = static_cast<LONG>(GetCurrentThreadId());
    return S_OK;
  }
};

class PlacedFactory final : public ComObject<IClassFactory>, Counted {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ComPtr<PlacedRelay> made;
    made.Attach(new PlacedRelay);
    return made->QueryInterface(riid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

template <class ClassObject>
HRESULT answer(REFIID riid, void** object) {
  ComPtr<ClassObject> made;
  made.Attach(new ClassObject);
  return made->QueryInterface(riid, object);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                            void** object) {
  *object = nullptr;
  if (clsid == CLSID_TestProxyStub) return answer<Factory>(riid, object);
  if (clsid == CLSID_TestPlaced) return answer<PlacedFactory>(riid, object);
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return live_objects == 0 ? S_OK : S_FALSE;
}
