#pragma once
// What the platform's hand-written proxies and stubs share, for interfaces that no type library
// describes and the automation marshaler therefore cannot serve: a proxy that delegates IUnknown
// to its proxy manager and sends a call's bytes through its channel, the proxy buffer the
// manager connects, a stub that hands a call's bytes to the interface's own decoding, and the
// IPSFactoryBuffer that makes them for its one interface. Private to com.
#include <innkeep/byte_writer.h>
#include <innkeep/com_object.h>
#include <innkeep/com_ptr.h>
#include <innkeep/entry_guard.h>
#include <innkeep/proxy_stub.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <span>

namespace innkeep::com {

template <class Interface>
class DelegatingProxy : public Interface {
 public:
  explicit DelegatingProxy(IUnknown* outer) : outer_(outer) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return outer_->QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }

  ComPtr<IRpcChannelBuffer> channel;

 protected:
  // Sends `arguments` as `method` and hands the reply's bytes to `read`, whose answer (or the
  // failure its decoding throws) is the call's.
  template <class Read>
  HRESULT send(uint16_t method, const byte_writer& arguments, Read read) {
    if (!channel) return RPC_E_DISCONNECTED;
    RPCOLEMESSAGE message{};
    message.iMethod = method;
    message.cbBuffer = static_cast<ULONG>(arguments.size());
    if (HRESULT hr = channel->GetBuffer(&message, interface_id<Interface>::value); FAILED(hr)) return hr;
    std::copy(arguments.bytes().begin(), arguments.bytes().end(), static_cast<uint8_t*>(message.Buffer));
    ULONG status = 0;
    HRESULT hr = channel->SendReceive(&message, &status);
    if (SUCCEEDED(hr))
      hr = guarded([&] { return read(std::span(static_cast<const uint8_t*>(message.Buffer), message.cbBuffer)); });
    channel->FreeBuffer(&message);
    return hr;
  }

 private:
  IUnknown* outer_;
};

// What the proxy manager holds and connects; the interface it hands out is the proxy's.
template <class Proxy>
class ProxyBuffer final : public ComObject<IRpcProxyBuffer> {
 public:
  explicit ProxyBuffer(IUnknown* outer) : proxy_(outer) {}
  HRESULT STDMETHODCALLTYPE Connect(IRpcChannelBuffer* channel) override {
    proxy_.channel = ComPtr<IRpcChannelBuffer>(channel);
    return S_OK;
  }
  void STDMETHODCALLTYPE Disconnect() override { proxy_.channel = nullptr; }
  Proxy* proxy() { return &proxy_; }

 private:
  Proxy proxy_;
};

// A stub of `Interface`: `serve` decodes a call's arguments, calls the object and writes the
// reply's bytes, or answers RPC_E_INVALIDMETHOD for a method the interface lacks.
template <class Interface>
class StubOf : public ComObject<IRpcStubBuffer> {
 public:
  HRESULT STDMETHODCALLTYPE Connect(IUnknown* server) override {
    if (server == nullptr) return E_POINTER;
    return server->QueryInterface(interface_id<Interface>::value, object_.ReleaseAndGetVoidAddress());
  }
  void STDMETHODCALLTYPE Disconnect() override { object_ = nullptr; }

  HRESULT STDMETHODCALLTYPE Invoke(RPCOLEMESSAGE* message, IRpcChannelBuffer* channel) override {
    return guarded([&]() -> HRESULT {
      if (message == nullptr || channel == nullptr) return E_POINTER;
      if (!object_) return RPC_E_DISCONNECTED;
      std::span body(static_cast<const uint8_t*>(message->Buffer), message->cbBuffer);
      byte_writer out;
      if (HRESULT hr = serve(static_cast<uint16_t>(message->iMethod), body, *channel, out); FAILED(hr)) return hr;
      message->cbBuffer = static_cast<ULONG>(out.size());
      if (HRESULT hr = channel->GetBuffer(message, interface_id<Interface>::value); FAILED(hr)) return hr;
      std::copy(out.bytes().begin(), out.bytes().end(), static_cast<uint8_t*>(message->Buffer));
      return S_OK;
    });
  }
  IRpcStubBuffer* STDMETHODCALLTYPE IsIIDSupported(REFIID riid) override {
    return riid == interface_id<Interface>::value ? this : nullptr;
  }
  ULONG STDMETHODCALLTYPE CountRefs() override { return object_ ? 1 : 0; }
  HRESULT STDMETHODCALLTYPE DebugServerQueryInterface(void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = object_.Get();
    return object_ ? S_OK : E_UNEXPECTED;
  }
  void STDMETHODCALLTYPE DebugServerRelease(void*) override {}

 protected:
  virtual HRESULT serve(uint16_t method, std::span<const uint8_t> body, IRpcChannelBuffer& channel,
                        byte_writer& out) = 0;
  ComPtr<Interface> object_;
};

// The proxy/stub factory of one interface, whose proxy is `Proxy` and stub `Stub`.
template <class Interface, class Proxy, class Stub>
class OneInterfaceFactory final : public ComObject<IPSFactoryBuffer> {
 public:
  HRESULT STDMETHODCALLTYPE CreateProxy(IUnknown* outer, REFIID riid, IRpcProxyBuffer** proxy, void** object) override {
    if (proxy == nullptr || object == nullptr) return E_POINTER;
    *proxy = nullptr;
    *object = nullptr;
    if (outer == nullptr) return E_INVALIDARG;
    if (riid != interface_id<Interface>::value) return E_NOINTERFACE;
    auto* made = new (std::nothrow) ProxyBuffer<Proxy>(outer);
    if (made == nullptr) return E_OUTOFMEMORY;
    *proxy = made;
    *object = static_cast<Interface*>(made->proxy());
    outer->AddRef();  // the interface handed out counts on the proxy manager
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateStub(REFIID riid, IUnknown* server, IRpcStubBuffer** stub) override {
    if (stub == nullptr) return E_POINTER;
    *stub = nullptr;
    if (riid != interface_id<Interface>::value) return E_NOINTERFACE;
    ComPtr<Stub> made;
    made.Attach(new (std::nothrow) Stub);
    if (!made) return E_OUTOFMEMORY;
    if (HRESULT hr = made->Connect(server); FAILED(hr)) return hr;
    *stub = made.Detach();
    return S_OK;
  }
};

// A built-in class's creator for the factory.
template <class Factory>
HRESULT create_marshaler_factory(REFIID riid, void** object) {
  ComPtr<Factory> made;
  made.Attach(new (std::nothrow) Factory);
  if (!made) return E_OUTOFMEMORY;
  return made->QueryInterface(riid, object);
}

}  // namespace innkeep::com
