// The proxy: an interface whose vtable is made at run time, a libffi closure per method of the
// type information, each encoding its call into a request, sending it through the channel and
// decoding the reply. After a GetBuffer that succeeded the proxy calls FreeBuffer once, whatever
// SendReceive answered. The references a request carries are given back unless the channel
// delivered it: a call that failed and did not execute (RPC_S_CALL_FAILED_DNE) left them unread.
#include <innkeep/entry_guard.h>
#include <innkeep/internal/proxy_buffer.h>
#include <innkeep/win32_error.h>

#include <cstring>
#include <vector>

#include "marshaler_call.h"
#include "marshaler_dispatch.h"
#include "marshaler_objects.h"
#include "marshaler_wire.h"

namespace innkeep::marshaler {
namespace {

class automation_proxy final : public rpc::proxy_buffer {
 public:
  // What the caller holds: the run-time vtable, and the proxy it belongs to.
  struct face {
    const void* const* vtable;
    automation_proxy* owner;
  };

  automation_proxy(std::shared_ptr<const interface_plan> plan, IUnknown* outer)
      : proxy_buffer(outer), plan_(std::move(plan)) {}
  ~automation_proxy() override {
    for (ffi_closure* closure : closures_) ffi_closure_free(closure);
  }

  HRESULT build() {
    vtable_.assign(plan_->slots, nullptr);
    vtable_[0] = reinterpret_cast<void*>(&face_query);
    vtable_[1] = reinterpret_cast<void*>(&face_add_ref);
    vtable_[2] = reinterpret_cast<void*>(&face_release);
    if (plan_->dispatch()) {
      vtable_[kGetTypeInfoCount] = reinterpret_cast<void*>(&face_type_info_count);
      vtable_[kGetTypeInfo] = reinterpret_cast<void*>(&face_type_info);
      vtable_[kGetIDsOfNames] = reinterpret_cast<void*>(&face_names);
      vtable_[kInvoke] = reinterpret_cast<void*>(&face_invoke);
    }
    for (size_t slot = plan_->first_method; slot < plan_->slots; ++slot) {
      const method_plan& method = *plan_->methods[slot];
      void* code = nullptr;
      auto* closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &code));
      if (!closure) return E_OUTOFMEMORY;
      closures_.push_back(closure);
      if (ffi_prep_closure_loc(closure, &method.call.cif, &method_entry, const_cast<method_plan*>(&method), code) !=
          FFI_OK)
        return E_UNEXPECTED;
      vtable_[slot] = code;
    }
    face_ = {vtable_.data(), this};
    return S_OK;
  }
  void* object() { return &face_; }

 private:
  void* served(REFIID riid) override {
    return riid == plan_->iid || (riid == IID_IDispatch && plan_->dispatch()) ? &face_ : nullptr;
  }

  // Sends `request` as method `slot` and hands the reply to `read`, whose result it returns.
  template <class Read>
  HRESULT transact(IRpcChannelBuffer* channel, ULONG slot, const byte_writer& request, call_wire& interfaces,
                   Read&& read) {
    RPCOLEMESSAGE message{};
    message.dataRepresentation = 0x10;  // little-endian, ASCII, IEEE
    message.cbBuffer = static_cast<ULONG>(request.size());
    message.iMethod = slot;
    if (HRESULT hr = channel->GetBuffer(&message, plan_->iid); FAILED(hr)) return hr;
    struct free_buffer {
      IRpcChannelBuffer* channel;
      RPCOLEMESSAGE& message;
      ~free_buffer() { channel->FreeBuffer(&message); }
    } guard{channel, message};
    if (request.size()) std::memcpy(message.Buffer, request.bytes().data(), request.size());
    ULONG status = 0;
    HRESULT hr = channel->SendReceive(&message, &status);
    if (SUCCEEDED(hr) || status != static_cast<ULONG>(RPC_S_CALL_FAILED_DNE)) interfaces.handed_over();
    if (FAILED(hr)) return hr;
    return read(std::span<const uint8_t>(static_cast<const uint8_t*>(message.Buffer), message.cbBuffer));
  }

  // Runs one call of the caller's: with no channel it fails at once.
  template <class Body>
  HRESULT call(Body&& body) {
    return guarded([&]() -> HRESULT {
      ComPtr<IRpcChannelBuffer> through = channel();
      if (!through) return RPC_E_DISCONNECTED;
      call_wire wire(through.Get());
      return body(through.Get(), wire);
    });
  }

  HRESULT call_method(const method_plan& method, void** arguments) {
    if (HRESULT hr = start_call(method, arguments); FAILED(hr)) return hr;
    return call([&](IRpcChannelBuffer* through, call_wire& wire) {
      byte_writer request;
      write_request(method, arguments, request, wire);
      return transact(through, static_cast<ULONG>(method.call.slot), request, wire,
                      [&](std::span<const uint8_t> reply) { return read_reply(method, arguments, reply, wire); });
    });
  }

  static automation_proxy& of(face* self) { return *self->owner; }

  static void method_entry(ffi_cif*, void* result, void** arguments, void* method) {
    face* self = *static_cast<face**>(arguments[0]);
    *static_cast<ffi_sarg*>(result) = of(self).call_method(*static_cast<const method_plan*>(method), arguments + 1);
  }

  static HRESULT STDMETHODCALLTYPE face_query(face* self, REFIID riid, void** out) {
    return of(self).outer()->QueryInterface(riid, out);
  }
  static ULONG STDMETHODCALLTYPE face_add_ref(face* self) { return of(self).outer()->AddRef(); }
  static ULONG STDMETHODCALLTYPE face_release(face* self) { return of(self).outer()->Release(); }

  static HRESULT STDMETHODCALLTYPE face_type_info_count(face* self, UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return of(self).call([&](IRpcChannelBuffer* through, call_wire& wire) {
      return of(self).transact(through, kGetTypeInfoCount, byte_writer(), wire,
                               [&](std::span<const uint8_t> reply) { return read_count_reply(reply, count); });
    });
  }

  // The registered type information this proxy was built from: the object's own, without a
  // call (ITypeInfo is no interface this marshaler carries). A proxy of IDispatch itself has
  // none to give.
  static HRESULT STDMETHODCALLTYPE face_type_info(face* self, UINT index, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    if (!of(self).plan_->type_info) return E_NOTIMPL;
    *info = of(self).plan_->type_info.Get();
    (*info)->AddRef();
    return S_OK;
  }

  static HRESULT STDMETHODCALLTYPE face_names(face* self, REFIID riid, LPOLESTR* names, UINT count, LCID locale,
                                              DISPID* ids) {
    if (count && (!names || !ids)) return E_POINTER;
    return of(self).call([&](IRpcChannelBuffer* through, call_wire& wire) {
      byte_writer request;
      write_names_request(riid, names, count, locale, request);
      return of(self).transact(through, kGetIDsOfNames, request, wire,
                               [&](std::span<const uint8_t> reply) { return read_names_reply(reply, count, ids); });
    });
  }

  static HRESULT STDMETHODCALLTYPE face_invoke(face* self, DISPID member, REFIID riid, LCID locale, WORD flags,
                                               DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                               UINT* arg_err) {
    if (!params || (params->cArgs && !params->rgvarg) || (params->cNamedArgs && !params->rgdispidNamedArgs))
      return E_INVALIDARG;
    if (result) VariantInit(result);
    if (exception) *exception = EXCEPINFO{};
    return of(self).call([&](IRpcChannelBuffer* through, call_wire& wire) {
      byte_writer request;
      write_invoke_request(member, riid, locale, flags, *params, result != nullptr, request, wire);
      return of(self).transact(through, kInvoke, request, wire, [&](std::span<const uint8_t> reply) {
        return read_invoke_reply(reply, *params, result, exception, arg_err, wire);
      });
    });
  }

  std::shared_ptr<const interface_plan> plan_;
  std::vector<void*> vtable_;
  std::vector<ffi_closure*> closures_;
  face face_{};
};

}  // namespace

HRESULT make_proxy(std::shared_ptr<const interface_plan> plan, IUnknown* outer, IRpcProxyBuffer** proxy,
                   void** object) {
  auto* made = new automation_proxy(std::move(plan), outer);
  if (HRESULT hr = made->build(); FAILED(hr)) {
    made->Release();
    return hr;
  }
  *object = made->object();
  (outer ? outer : static_cast<IUnknown*>(made))->AddRef();
  *proxy = made;
  return S_OK;
}

}  // namespace innkeep::marshaler
