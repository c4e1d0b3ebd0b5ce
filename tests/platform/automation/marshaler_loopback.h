#pragma once
// A channel that carries a proxy's request straight to a stub on the same thread: SendReceive
// hands the request buffer to the stub's Invoke, whose reply replaces it. Every buffer comes
// from GetBuffer and is counted until FreeBuffer or the stub's reply takes its place, so a test
// sees a buffer left behind. `damage`, when set, changes each reply before the proxy reads it.
#include <innkeep/com_object.h>
#include <innkeep/marshal.h>
#include <innkeep/proxy_stub.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

namespace marshaler_test {

class loopback_channel final : public innkeep::ComObject<IRpcChannelBuffer> {
 public:
  explicit loopback_channel(IRpcStubBuffer* stub) : stub_(stub) { stub_->AddRef(); }
  ~loopback_channel() override { stub_->Release(); }

  HRESULT STDMETHODCALLTYPE GetBuffer(RPCOLEMESSAGE* message, REFIID) override {
    drop(message->Buffer);
    auto* buffer = new uint8_t[message->cbBuffer ? message->cbBuffer : 1];
    buffers_.insert(buffer);
    message->Buffer = buffer;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SendReceive(RPCOLEMESSAGE* message, ULONG* status) override {
    ++calls;
    requests.emplace_back(static_cast<uint8_t*>(message->Buffer),
                          static_cast<uint8_t*>(message->Buffer) + message->cbBuffer);
    HRESULT hr = stub_->Invoke(message, this);
    *status = 0;
    if (FAILED(hr)) return hr;
    if (damage) {
      std::vector<uint8_t> reply(static_cast<uint8_t*>(message->Buffer),
                                 static_cast<uint8_t*>(message->Buffer) + message->cbBuffer);
      damage(reply);
      message->cbBuffer = static_cast<ULONG>(reply.size());
      GetBuffer(message, IID_IUnknown);
      if (!reply.empty()) std::memcpy(message->Buffer, reply.data(), reply.size());
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FreeBuffer(RPCOLEMESSAGE* message) override {
    drop(message->Buffer);
    message->Buffer = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDestCtx(DWORD* context, void** reserved) override {
    *context = MSHCTX_INPROC;
    if (reserved) *reserved = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsConnected() override { return S_OK; }

  size_t buffers_held() const { return buffers_.size(); }

  std::function<void(std::vector<uint8_t>&)> damage;
  std::vector<std::vector<uint8_t>> requests;
  int calls = 0;

 private:
  void drop(void* buffer) {
    if (buffers_.erase(static_cast<uint8_t*>(buffer))) delete[] static_cast<uint8_t*>(buffer);
  }

  IRpcStubBuffer* stub_;
  std::set<uint8_t*> buffers_;
};

}  // namespace marshaler_test
