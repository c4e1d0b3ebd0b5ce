// IClassFactory's proxy and stub, written by hand: the class object of a local server is called
// from other processes, and IClassFactory is no automation interface the automation marshaler
// could serve. The factory is the built-in class CLSID_PSFactoryBuffer, which the platform's
// registration names as IClassFactory's ProxyStubClsid32. The new object's pointer is marshaled
// for wherever the channel leads (GetDestCtx), normal, so the caller's proxy owns it.
#include <innkeep/builtin_classes.h>

#include "class_factory_calls.h"
#include "hand_written_marshaler.h"
#include "reference_bytes.h"

namespace innkeep::com {
namespace {

class ClassFactoryProxy final : public DelegatingProxy<IClassFactory> {
 public:
  using DelegatingProxy::DelegatingProxy;

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;  // an object of another process joins nothing here
    return guarded([&]() -> HRESULT {
      byte_writer arguments;
      encode_create_instance(arguments, riid);
      return send(class_factory_method::create_instance, arguments, [&](std::span<const uint8_t> body) -> HRESULT {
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
      return send(class_factory_method::lock_server, arguments,
                  [](std::span<const uint8_t> body) { return decode_lock_server_reply(body).result; });
    });
  }
};

class ClassFactoryStub final : public StubOf<IClassFactory> {
  HRESULT serve(uint16_t method, std::span<const uint8_t> body, IRpcChannelBuffer& channel, byte_writer& out) override {
    switch (method) {
      case class_factory_method::create_instance: encode_create_instance_reply(out, create(body, channel)); break;
      case class_factory_method::lock_server:
        encode_lock_server_reply(out, {object_->LockServer(decode_lock_server(body) ? TRUE : FALSE)});
        break;
      default: return RPC_E_INVALIDMETHOD;
    }
    return S_OK;
  }

  create_instance_reply create(std::span<const uint8_t> body, IRpcChannelBuffer& channel) {
    IID iid = decode_create_instance(body);
    ComPtr<IUnknown> made;
    create_instance_reply reply;
    reply.result = object_->CreateInstance(nullptr, iid, made.ReleaseAndGetVoidAddress());
    if (FAILED(reply.result) || !made) return reply;
    DWORD context = MSHCTX_INPROC;
    HRESULT hr = channel.GetDestCtx(&context, nullptr);
    if (SUCCEEDED(hr)) hr = marshal_to_bytes(made.Get(), iid, context, MSHLFLAGS_NORMAL, reply.reference);
    if (FAILED(hr)) reply = create_instance_reply{{}, hr};
    return reply;
  }
};

using Factory = OneInterfaceFactory<IClassFactory, ClassFactoryProxy, ClassFactoryStub>;

const bool installed = add_builtin_class(
    {&CLSID_PSFactoryBuffer, "PSFactoryBuffer", "Both", &create_marshaler_factory<Factory>, &IID_IClassFactory});

}  // namespace
}  // namespace innkeep::com
