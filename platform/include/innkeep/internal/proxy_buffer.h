#pragma once
// What every interpreted proxy (the NDR engine's, the automation marshaler's) has alike: the
// IRpcProxyBuffer its proxy manager holds, counted on its own; the interface it serves, whose
// references count on the outer unknown (the proxy buffer itself when it is not aggregated);
// and the channel it is connected to, of which each call takes a reference of its own, so that
// a Disconnect during a call does not pull the channel from under it.
#include <innkeep/com_ptr.h>
#include <innkeep/proxy_stub.h>

#include <atomic>
#include <mutex>

namespace innkeep::rpc {

class proxy_buffer : public IRpcProxyBuffer {
 public:
  proxy_buffer(const proxy_buffer&) = delete;
  proxy_buffer& operator=(const proxy_buffer&) = delete;

  IUnknown* outer() const { return outer_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) final {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IRpcProxyBuffer) {
      *out = static_cast<IRpcProxyBuffer*>(this);
      AddRef();
      return S_OK;
    }
    void* pointer = served(riid);
    if (!pointer) return E_NOINTERFACE;
    *out = pointer;
    outer_->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() final { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() final {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Connect(IRpcChannelBuffer* channel) final {
    if (!channel) return E_POINTER;
    std::lock_guard lock(mutex_);
    channel_ = ComPtr<IRpcChannelBuffer>(channel);
    return S_OK;
  }
  void STDMETHODCALLTYPE Disconnect() final {
    ComPtr<IRpcChannelBuffer> gone;  // released after the lock
    std::lock_guard lock(mutex_);
    gone = std::move(channel_);
  }

 protected:
  explicit proxy_buffer(IUnknown* outer) : outer_(outer ? outer : this) {}
  virtual ~proxy_buffer() = default;

  // The interface pointer the proxy hands out for `riid` (other than IUnknown), whose references
  // count on the outer unknown; null for an interface it does not serve.
  virtual void* served(REFIID riid) = 0;

  // The channel connected now; null once disconnected.
  ComPtr<IRpcChannelBuffer> channel() {
    std::lock_guard lock(mutex_);
    return ComPtr<IRpcChannelBuffer>(channel_.Get());
  }

 private:
  IUnknown* outer_;
  std::atomic<ULONG> references_{1};
  std::mutex mutex_;
  ComPtr<IRpcChannelBuffer> channel_;
};

}  // namespace innkeep::rpc
