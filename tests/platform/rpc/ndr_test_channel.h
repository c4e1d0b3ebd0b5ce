#pragma once
// What the NDR engine's tests drive proxies and stubs with, outside any apartment: a channel that
// keeps the request it was sent and answers a reply given beforehand, and an outer unknown for a
// proxy to be aggregated into. Both count what the engine does to them.
#include <innkeep/com_object.h>
#include <innkeep/marshal.h>
#include <innkeep/proxy_stub.h>

#include <cstring>
#include <vector>

namespace innkeep::test {

class ScriptedChannel final : public ComObject<IRpcChannelBuffer> {
 public:
  std::vector<uint8_t> sent;   // the last request
  std::vector<uint8_t> reply;  // what SendReceive answers
  HRESULT send_result = S_OK;  // a failure: SendReceive fails with it
  ULONG method = 0;            // of the last request
  int buffers_given = 0, buffers_freed = 0;

  HRESULT STDMETHODCALLTYPE GetBuffer(RPCOLEMESSAGE* message, REFIID) override {
    held_.assign(message->cbBuffer, 0xCD);  // not zero, so that every byte must be written
    message->Buffer = held_.data();
    ++buffers_given;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SendReceive(RPCOLEMESSAGE* message, ULONG* status) override {
    sent.assign(static_cast<uint8_t*>(message->Buffer), static_cast<uint8_t*>(message->Buffer) + message->cbBuffer);
    method = message->iMethod;
    if (status) *status = static_cast<ULONG>(send_result);
    if (FAILED(send_result)) return send_result;
    held_ = reply;
    message->Buffer = held_.data();
    message->cbBuffer = static_cast<ULONG>(held_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FreeBuffer(RPCOLEMESSAGE* message) override {
    held_.clear();
    message->Buffer = nullptr;
    ++buffers_freed;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDestCtx(DWORD* context, void** reserved) override {
    *context = MSHCTX_INPROC;
    if (reserved) *reserved = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsConnected() override { return S_OK; }

  // What a stub's Invoke left in the message's buffer.
  static std::vector<uint8_t> contents(const RPCOLEMESSAGE& message) {
    auto* at = static_cast<const uint8_t*>(message.Buffer);
    return {at, at + message.cbBuffer};
  }

 private:
  std::vector<uint8_t> held_;
};

// The controlling unknown a proxy is aggregated into: it answers only IUnknown and counts.
class OuterUnknown final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IUnknown ? this : nullptr;
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  ULONG references = 0;
};

// An RPC message over bytes the test holds, as a channel hands a stub its request.
inline RPCOLEMESSAGE request_message(std::vector<uint8_t>& bytes, ULONG method) {
  RPCOLEMESSAGE message{};
  message.dataRepresentation = 0x10;
  message.Buffer = bytes.data();
  message.cbBuffer = static_cast<ULONG>(bytes.size());
  message.iMethod = method;
  return message;
}

}  // namespace innkeep::test
