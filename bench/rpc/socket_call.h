#pragma once
// A call's bytes between two threads over a Unix socketpair, as they travel to another process,
// each end a PacketConnection: the request framed as its length and method number, then its
// body; the reply framed alike. The serving thread (in the multithreaded apartment) answers each request with
// the function the benchmark gives. Beside it, the two channels that put a proxy and a stub on
// either end.
#include <innkeep/com_object.h>
#include <innkeep/com_ptr.h>
#include <innkeep/packet_connection.h>
#include <innkeep/proxy_stub.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace rpc_bench {

using body = std::vector<uint8_t>;
// Fills `reply` for a request of method `method`; runs on the serving thread.
using serve_function = std::function<void(ULONG method, const body& request, body& reply)>;

class socket_call {
 public:
  // Throws std::system_error when there is no socketpair to be had.
  explicit socket_call(serve_function serve);
  // Shuts the connection down, which ends the serving thread, and waits for it.
  ~socket_call();
  socket_call(const socket_call&) = delete;
  socket_call& operator=(const socket_call&) = delete;

  // One round trip; false when the socket failed.
  bool call(ULONG method, const body& request, body& reply);

 private:
  void serve(const serve_function& answer);

  std::unique_ptr<innkeep::PacketConnection> ours_, theirs_;
  body frame_;
  std::thread thread_;
};

// What the channels at both ends answer alike: the other end is another process, and there.
class local_channel : public innkeep::ComObject<IRpcChannelBuffer> {
 public:
  HRESULT STDMETHODCALLTYPE GetDestCtx(DWORD* context, void** reserved) override;
  HRESULT STDMETHODCALLTYPE IsConnected() override { return S_OK; }
};

// A proxy's channel: each request goes over the socket and its reply becomes the buffer.
class proxy_channel final : public local_channel {
 public:
  explicit proxy_channel(socket_call& socket) : socket_(socket) {}
  HRESULT STDMETHODCALLTYPE GetBuffer(RPCOLEMESSAGE* message, REFIID) override;
  HRESULT STDMETHODCALLTYPE SendReceive(RPCOLEMESSAGE* message, ULONG* status) override;
  HRESULT STDMETHODCALLTYPE FreeBuffer(RPCOLEMESSAGE* message) override;

 private:
  socket_call& socket_;
  body request_, reply_;
};

// What the serving thread does for a stub: Invoke on the request, whose reply (nothing, when the
// stub refused the call) goes back.
serve_function stub_server(innkeep::ComPtr<IRpcStubBuffer> stub);

}  // namespace rpc_bench
