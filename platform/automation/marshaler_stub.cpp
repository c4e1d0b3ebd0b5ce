// The stub: decodes a request, calls the object's vtable slot and encodes the reply into a
// buffer the channel gives, once the request has been read whole. A reply that does not reach
// that buffer gives back the references written into it.
#include <innkeep/com_object.h>
#include <innkeep/entry_guard.h>

#include <cstring>
#include <mutex>

#include "marshaler_call.h"
#include "marshaler_dispatch.h"
#include "marshaler_objects.h"
#include "marshaler_wire.h"

namespace innkeep::marshaler {
namespace {

// The mutex guards only server_: each incoming call takes its own reference under the lock and
// runs the object's code after the lock is gone, so calls can run side by side and can reach back
// into the stub.
class automation_stub final : public ComObject<IRpcStubBuffer> {
 public:
  explicit automation_stub(std::shared_ptr<const interface_plan> plan) : plan_(std::move(plan)) {}

  HRESULT STDMETHODCALLTYPE Connect(IUnknown* server) override {
    if (!server) return E_POINTER;
    ComPtr<IUnknown> object;
    // Asked before the lock is taken, so the object's own code does not run under it, and a
    // refusal leaves an earlier connection in place.
    if (HRESULT hr = server->QueryInterface(plan_->iid, reinterpret_cast<void**>(&object)); FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    server_ = std::move(object);
    return S_OK;
  }
  void STDMETHODCALLTYPE Disconnect() override {
    // Declared before the lock and so destroyed after it: a final Release that calls back into
    // this stub finds the mutex free.
    ComPtr<IUnknown> gone;
    std::lock_guard lock(mutex_);
    gone = std::move(server_);
  }

  HRESULT STDMETHODCALLTYPE Invoke(RPCOLEMESSAGE* message, IRpcChannelBuffer* channel) override {
    return guarded([&]() -> HRESULT {
      if (!message || !channel || (message->cbBuffer && !message->Buffer)) return E_POINTER;
      // This reference keeps the object alive until the call ends, even when Disconnect runs on
      // another thread meanwhile.
      ComPtr<IUnknown> object = server();
      if (!object) return CO_E_OBJNOTCONNECTED;
      std::span<const uint8_t> request(static_cast<const uint8_t*>(message->Buffer), message->cbBuffer);
      call_wire wire(channel);
      byte_writer reply;
      ULONG slot = message->iMethod;
      if (slot >= plan_->first_method && slot < plan_->slots) {
        serve_call(*plan_->methods[slot], object.Get(), request, reply, wire);
      } else if (plan_->dispatch() && slot >= kGetTypeInfoCount && slot < kDispatchSlots) {
        serve_dispatch(slot, reinterpret_cast<IDispatch*>(object.Get()), request, reply, wire);
      } else {
        return RPC_S_PROCNUM_OUT_OF_RANGE;
      }
      // GetBuffer puts a new buffer into the message that held the request, so decoding must be
      // over by now; that is why the reply is gathered in a writer of its own.
      message->cbBuffer = static_cast<ULONG>(reply.size());
      if (HRESULT hr = channel->GetBuffer(message, plan_->iid); FAILED(hr)) return hr;
      std::memcpy(message->Buffer, reply.bytes().data(), reply.size());
      // Comes after the copy: on an earlier return the wire still owns the references and gives
      // them back when destroyed.
      wire.handed_over();
      return S_OK;
    });
  }
  IRpcStubBuffer* STDMETHODCALLTYPE IsIIDSupported(REFIID riid) override {
    if (riid != plan_->iid) return nullptr;
    AddRef();
    return this;
  }
  ULONG STDMETHODCALLTYPE CountRefs() override { return server() ? 1 : 0; }
  HRESULT STDMETHODCALLTYPE DebugServerQueryInterface(void** object) override {
    if (!object) return E_POINTER;
    std::lock_guard lock(mutex_);
    *object = server_.Get();  // borrowed, as the caller expects
    return server_ ? S_OK : CO_E_OBJNOTCONNECTED;
  }
  void STDMETHODCALLTYPE DebugServerRelease(void*) override {}

 private:
  ComPtr<IUnknown> server() {
    std::lock_guard lock(mutex_);
    return ComPtr<IUnknown>(server_.Get());
  }

  std::shared_ptr<const interface_plan> plan_;
  std::mutex mutex_;
  ComPtr<IUnknown> server_;  // the interface the plan describes, as the object gave it
};

}  // namespace

HRESULT make_stub(std::shared_ptr<const interface_plan> plan, IUnknown* server, IRpcStubBuffer** stub) {
  auto* made = new automation_stub(std::move(plan));
  if (server) {
    // On failure the Release drops the creation reference and `*stub` stays unwritten; on success
    // that reference becomes the caller's.
    if (HRESULT hr = made->Connect(server); FAILED(hr)) {
      made->Release();
      return hr;
    }
  }
  *stub = made;
  return S_OK;
}

}  // namespace innkeep::marshaler
