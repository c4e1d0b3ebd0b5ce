// IClassFactory's proxy and stub, written by hand: the class object of a local server is called
// from other processes, and IClassFactory is no automation interface the automation marshaler
// could serve. The factory is the built-in class CLSID_PSFactoryBuffer, which the platform's
// registration names as IClassFactory's ProxyStubClsid32. The new object's pointer is marshaled
// for wherever the channel leads (GetDestCtx), normal, so the caller's proxy owns it.
#include <innkeep/builtin_classes.h>
#include <innkeep/com_object.h>
#include <innkeep/com_ptr.h>
#include <innkeep/entry_guard.h>
#include <innkeep/proxy_stub.h>

#include <algorithm>
#include <new>

#include "class_factory_calls.h"
#include "reference_bytes.h"

namespace innkeep::com {
namespace {

// Sends `arguments` as `method` and hands the reply's bytes to `read`.
template <class Read>
HRESULT send(IRpcChannelBuffer* channel, uint16_t method, const byte_writer& arguments, Read read) {
  if (channel == nullptr) return RPC_E_DISCONNECTED;
  RPCOLEMESSAGE message{};
  message.iMethod = method;
  message.cbBuffer = static_cast<ULONG>(arguments.size());
  if (HRESULT hr = channel->GetBuffer(&message, IID_IClassFactory); FAILED(hr)) return hr;
  std::copy(arguments.bytes().begin(), arguments.bytes().end(), static_cast<uint8_t*>(message.Buffer));
  ULONG status = 0;
  HRESULT hr = channel->SendReceive(&message, &status);
  if (SUCCEEDED(hr)) hr = guarded([&] { return read(std::span(static_cast<const uint8_t*>(message.Buffer), message.cbBuffer)); });
  channel->FreeBuffer(&message);
  return hr;
}

// The interface the caller holds: IUnknown goes to the proxy manager, the calls to the channel.
class ClassFactoryProxy final : public IClassFactory {
 public:
  explicit ClassFactoryProxy(IUnknown* outer) : outer_(outer) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return outer_->QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;  // an object of another process joins nothing here
    return guarded([&]() -> HRESULT {
      byte_writer arguments;
      encode_create_instance(arguments, riid);
      return send(channel.Get(), class_factory_method::create_instance, arguments,
                  [&](std::span<const uint8_t> body) -> HRESULT {
                    create_instance_reply reply = decode_create_instance_reply(body);
                    if (reply.reference.empty()) return FAILED(reply.result) ? reply.result : RPC_X_BAD_STUB_DATA;
                    HRESULT hr = unmarshal_from_bytes(reply.reference, riid, object);
                    if (FAILED(hr)) {
                      release_bytes(reply.reference);  // the reference holds the object: give it back
                      return hr;
                    }
                    return reply.result;
                  });
    });
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    return guarded([&]() -> HRESULT {
      byte_writer arguments;
      encode_lock_server(arguments, lock != FALSE);
      return send(channel.Get(), class_factory_method::lock_server, arguments,
                  [](std::span<const uint8_t> body) { return decode_lock_server_reply(body).result; });
    });
  }

  ComPtr<IRpcChannelBuffer> channel;

 private:
  IUnknown* outer_;
};

// What the proxy manager holds and connects.
class ProxyBuffer final : public ComObject<IRpcProxyBuffer> {
 public:
  explicit ProxyBuffer(IUnknown* outer) : proxy_(outer) {}
  HRESULT STDMETHODCALLTYPE Connect(IRpcChannelBuffer* channel) override {
    proxy_.channel = ComPtr<IRpcChannelBuffer>(channel);
    return S_OK;
  }
  void STDMETHODCALLTYPE Disconnect() override { proxy_.channel = nullptr; }
  IClassFactory* proxy() { return &proxy_; }

 private:
  ClassFactoryProxy proxy_;
};

class Stub final : public ComObject<IRpcStubBuffer> {
 public:
  HRESULT STDMETHODCALLTYPE Connect(IUnknown* server) override {
    if (server == nullptr) return E_POINTER;
    return server->QueryInterface(IID_IClassFactory, factory_.ReleaseAndGetVoidAddress());
  }
  void STDMETHODCALLTYPE Disconnect() override { factory_ = nullptr; }

  HRESULT STDMETHODCALLTYPE Invoke(RPCOLEMESSAGE* message, IRpcChannelBuffer* channel) override {
    return guarded([&]() -> HRESULT {
      if (message == nullptr || channel == nullptr) return E_POINTER;
      if (!factory_) return RPC_E_DISCONNECTED;
      std::span body(static_cast<const uint8_t*>(message->Buffer), message->cbBuffer);
      byte_writer out;
      switch (message->iMethod) {
        case class_factory_method::create_instance: encode_create_instance_reply(out, create(body, *channel)); break;
        case class_factory_method::lock_server:
          encode_lock_server_reply(out, {factory_->LockServer(decode_lock_server(body) ? TRUE : FALSE)});
          break;
        default: return RPC_E_INVALIDMETHOD;
      }
      message->cbBuffer = static_cast<ULONG>(out.size());
      if (HRESULT hr = channel->GetBuffer(message, IID_IClassFactory); FAILED(hr)) return hr;
      std::copy(out.bytes().begin(), out.bytes().end(), static_cast<uint8_t*>(message->Buffer));
      return S_OK;
    });
  }
  IRpcStubBuffer* STDMETHODCALLTYPE IsIIDSupported(REFIID riid) override {
    return riid == IID_IClassFactory ? this : nullptr;
  }
  ULONG STDMETHODCALLTYPE CountRefs() override { return factory_ ? 1 : 0; }
  HRESULT STDMETHODCALLTYPE DebugServerQueryInterface(void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = factory_.Get();
    return factory_ ? S_OK : E_UNEXPECTED;
  }
  void STDMETHODCALLTYPE DebugServerRelease(void*) override {}

 private:
  create_instance_reply create(std::span<const uint8_t> body, IRpcChannelBuffer& channel) {
    IID iid = decode_create_instance(body);
    ComPtr<IUnknown> made;
    create_instance_reply reply;
    reply.result = factory_->CreateInstance(nullptr, iid, made.ReleaseAndGetVoidAddress());
    if (FAILED(reply.result) || !made) return reply;
    DWORD context = MSHCTX_INPROC;
    HRESULT hr = channel.GetDestCtx(&context, nullptr);
    if (SUCCEEDED(hr)) hr = marshal_to_bytes(made.Get(), iid, context, MSHLFLAGS_NORMAL, reply.reference);
    if (FAILED(hr)) reply = create_instance_reply{{}, hr};
    return reply;
  }

  ComPtr<IClassFactory> factory_;
};

class Factory final : public ComObject<IPSFactoryBuffer> {
 public:
  HRESULT STDMETHODCALLTYPE CreateProxy(IUnknown* outer, REFIID riid, IRpcProxyBuffer** proxy, void** object) override {
    if (proxy == nullptr || object == nullptr) return E_POINTER;
    *proxy = nullptr;
    *object = nullptr;
    if (outer == nullptr) return E_INVALIDARG;
    if (riid != IID_IClassFactory) return E_NOINTERFACE;
    auto* made = new (std::nothrow) ProxyBuffer(outer);
    if (made == nullptr) return E_OUTOFMEMORY;
    *proxy = made;
    *object = made->proxy();
    outer->AddRef();  // the interface handed out counts on the proxy manager
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateStub(REFIID riid, IUnknown* server, IRpcStubBuffer** stub) override {
    if (stub == nullptr) return E_POINTER;
    *stub = nullptr;
    if (riid != IID_IClassFactory) return E_NOINTERFACE;
    ComPtr<Stub> made;
    made.Attach(new (std::nothrow) Stub);
    if (!made) return E_OUTOFMEMORY;
    if (HRESULT hr = made->Connect(server); FAILED(hr)) return hr;
    *stub = made.Detach();
    return S_OK;
  }
};

HRESULT create_factory(REFIID riid, void** object) {
  ComPtr<Factory> made;
  made.Attach(new (std::nothrow) Factory);
  if (!made) return E_OUTOFMEMORY;
  return made->QueryInterface(riid, object);
}

const bool installed =
    add_builtin_class({&CLSID_PSFactoryBuffer, "PSFactoryBuffer", "Both", &create_factory, &IID_IClassFactory});

}  // namespace
}  // namespace innkeep::com
