/*
 * A call is made on the caller's thread, which sends a frame and waits for the answering one,
 * while a second thread loops over receive, answer and send at the other end of the socketpair.
 * Both directions go through send_frame and receive_frame. With stub_server's function as the
 * answer, proxy_channel turns a proxy's buffer into such a call, and reply_channel lets the stub
 * write straight into the serving loop's reply. Calls on one socket_call must not overlap, because
 * the frame buffer is reused without a lock.
 */
#include "socket_call.h"

#include <innkeep/apartment.h>
#include <innkeep/marshal.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace rpc_bench {
namespace {

// Little-endian, ASCII, IEEE: the only data representation the platform's bodies have.
constexpr ULONG kDataRepresentation = 0x10;

struct frame_head {
  uint32_t size;  // the whole frame's
  uint32_t method;
};

// The size counts the head too, so 8 means an empty body. receive_frame skips the head unchecked
// and relies on smaller sizes being refused here.
size_t frame_size(std::span<const uint8_t> header) {
  frame_head head;
  std::memcpy(&head, header.data(), sizeof head);
  if (head.size < sizeof head) throw innkeep::PacketError("a frame shorter than its head");
  return head.size;
}

constexpr innkeep::PacketFormat kFrames{sizeof(frame_head), frame_size};

// `frame` is scratch space the caller keeps, so its capacity serves later calls. Five bytes of
// content make a frame of 13.
bool send_frame(innkeep::PacketConnection& to, ULONG method, const body& content, body& frame) {
  frame_head head{static_cast<uint32_t>(sizeof head + content.size()), method};
  frame.resize(head.size);
  std::memcpy(frame.data(), &head, sizeof head);
  // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
  if (!content.empty()) std::memcpy(frame.data() + sizeof head, content.data(), content.size());
  return to.send(frame);
}

bool receive_frame(innkeep::PacketConnection& from, ULONG& method, body& content) {
  std::optional<body> frame = from.receive();
  if (!frame) return false;
  frame_head head;
  std::memcpy(&head, frame->data(), sizeof head);
  method = head.method;
  content.assign(frame->begin() + sizeof head, frame->end());
  return true;
}

// The channel a stub answers through: its reply goes into the body it is pointed at.
class reply_channel final : public local_channel {
 public:
  body* reply = nullptr;

  HRESULT STDMETHODCALLTYPE GetBuffer(RPCOLEMESSAGE* message, REFIID) override {
    reply->resize(message->cbBuffer);
    message->Buffer = reply->data();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SendReceive(RPCOLEMESSAGE*, ULONG*) override { return E_UNEXPECTED; }
  // Only the pointer is dropped: the bytes belong to the serving loop's vector, which is sent
  // after Invoke returns.
  HRESULT STDMETHODCALLTYPE FreeBuffer(RPCOLEMESSAGE* message) override {
    message->Buffer = nullptr;
    return S_OK;
  }
};

}  // namespace

socket_call::socket_call(serve_function serve) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    throw std::system_error(errno, std::generic_category(), "socketpair");
  ours_ = std::make_unique<innkeep::PacketConnection>(innkeep::UniqueFd(ends[0]), kFrames);
  theirs_ = std::make_unique<innkeep::PacketConnection>(innkeep::UniqueFd(ends[1]), kFrames);
  // Started last, since the new thread reads theirs_ at once.
  thread_ = std::thread([this, answer = std::move(serve)] { this->serve(answer); });
}

socket_call::~socket_call() {
  ours_->shutdown();
  thread_.join();
}

bool socket_call::call(ULONG method, const body& request, body& reply) {
  ULONG ignored = 0;
  return send_frame(*ours_, method, request, frame_) && receive_frame(*ours_, ignored, reply);
}

void socket_call::serve(const serve_function& answer) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  body request, reply, frame;
  ULONG method = 0;
  while (receive_frame(*theirs_, method, request)) {
    reply.clear();
    answer(method, request, reply);
    // An empty reply still goes out as a bare head, or the caller would wait on.
    if (!send_frame(*theirs_, 0, reply, frame)) break;
  }
  CoUninitialize();
}

HRESULT proxy_channel::GetBuffer(RPCOLEMESSAGE* message, REFIID) {
  request_.resize(message->cbBuffer);
  message->Buffer = request_.data();
  return S_OK;
}

HRESULT proxy_channel::SendReceive(RPCOLEMESSAGE* message, ULONG* status) {
  if (status) *status = 0;
  if (!socket_.call(message->iMethod, request_, reply_)) return RPC_S_CALL_FAILED;
  // From here the message points into reply_, which the next SendReceive overwrites.
  message->Buffer = reply_.data();
  message->cbBuffer = static_cast<ULONG>(reply_.size());
  return S_OK;
}

HRESULT proxy_channel::FreeBuffer(RPCOLEMESSAGE* message) {
  message->Buffer = nullptr;
  return S_OK;
}

HRESULT local_channel::GetDestCtx(DWORD* context, void** reserved) {
  *context = MSHCTX_LOCAL;
  if (reserved) *reserved = nullptr;
  return S_OK;
}

serve_function stub_server(innkeep::ComPtr<IRpcStubBuffer> stub) {
  innkeep::ComPtr<reply_channel> channel;
  channel.Attach(new reply_channel);
  return [stub, channel](ULONG method, const body& request, body& reply) {
    RPCOLEMESSAGE message{};
    message.dataRepresentation = kDataRepresentation;
    message.Buffer = const_cast<uint8_t*>(request.data());
    message.cbBuffer = static_cast<ULONG>(request.size());
    message.iMethod = method;
    // One channel serves every request, so it is pointed at the current reply before each Invoke.
    channel->reply = &reply;
    if (FAILED(stub->Invoke(&message, channel.Get()))) reply.clear();
  };
}

}  // namespace rpc_bench
