#pragma once
// The channel between an interface proxy in one apartment and its stub in another apartment of
// this process. A call travels as the cross-process exporter writes it: a request packet naming
// the interface pointer id and the method, whose body is the call's ORPC header and then the
// arguments; the reply is a response packet (ORPC header, results, HRESULT) or a fault. The
// packet is handed to the object's apartment instead of written to a socket.
//
// The arguments start at the first multiple of 8 after the ORPC header, so that the NDR a proxy
// or stub aligns from its buffer's start is aligned from the body's start as well.
//
// A message's buffer belongs to the channel that gave it (GetBuffer); its reserved1 field holds
// the channel's record of it, so a message starts zeroed.
#include <innkeep/com_object.h>
#include <innkeep/internal/apartment_object.h>
#include <innkeep/proxy_stub.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace innkeep::com {

// A reply's body and where its results begin in it.
struct OrpcReply {
  std::vector<uint8_t> body;
  size_t results = 0;
};

// Sends one call to the interface `ipid` served in `target` and waits for its reply. A fault's
// status, or the apartment's failure to deliver (RPC_E_DISCONNECTED), is the result.
HRESULT orpc_call(Apartment& target, const GUID& ipid, uint16_t method, std::span<const uint8_t> arguments,
                  OrpcReply& reply);

// Where arguments begin in a body whose ORPC header takes `header` bytes.
size_t arguments_offset(size_t header, size_t body_size);

// A message's buffer: what it holds handed over to it, and taken back out.
void lend_buffer(RPCOLEMESSAGE& message, std::vector<uint8_t> bytes);
std::vector<uint8_t> take_buffer(RPCOLEMESSAGE& message);

class RpcChannel final : public ComObject<IRpcChannelBuffer> {
 public:
  // A proxy's channel to `ipid` in `target`. Without a target it is a stub's, which only gives
  // buffers for replies.
  RpcChannel(std::weak_ptr<Apartment> target, const GUID& ipid) : target_(std::move(target)), ipid_(ipid) {}

  HRESULT STDMETHODCALLTYPE GetBuffer(RPCOLEMESSAGE* message, REFIID riid) override;
  HRESULT STDMETHODCALLTYPE SendReceive(RPCOLEMESSAGE* message, ULONG* status) override;
  HRESULT STDMETHODCALLTYPE FreeBuffer(RPCOLEMESSAGE* message) override;
  HRESULT STDMETHODCALLTYPE GetDestCtx(DWORD* context, void** reserved) override;
  HRESULT STDMETHODCALLTYPE IsConnected() override;

 private:
  const std::weak_ptr<Apartment> target_;
  const GUID ipid_;
};

}  // namespace innkeep::com
