/*
 * Turns interface pointers into object reference bytes and back through COM's marshaling, with a
 * memory stream in between. marshal() asks the channel for the destination context first, since
 * the reference depends on it. A marshaled reference keeps its hold on the object until it is
 * unmarshaled or passed to release().
 */
#include <innkeep/internal/channel_interface_wire.h>

#include <innkeep/com_ptr.h>
#include <innkeep/marshal.h>
#include <innkeep/memory_stream.h>

namespace innkeep::rpc {
namespace {

// The bytes are copied into the stream, so it does not depend on the span. Attach takes over the
// new stream's reference without adding another.
ComPtr<IStream> stream_over(std::span<const uint8_t> reference) {
  ComPtr<IStream> stream;
  stream.Attach(create_memory_stream({reference.begin(), reference.end()}));
  return stream;
}

}  // namespace

std::vector<uint8_t> channel_interface_wire::marshal(IUnknown* object, REFIID iid) {
  DWORD context = 0;
  if (HRESULT hr = channel_->GetDestCtx(&context, nullptr); FAILED(hr))
    throw Failure(hr, "the channel names no destination for an interface pointer");
  ComPtr<IStream> stream;
  stream.Attach(create_memory_stream());
  if (HRESULT hr = CoMarshalInterface(stream.Get(), iid, object, context, nullptr, MSHLFLAGS_NORMAL); FAILED(hr))
    throw Failure(hr, "marshaling an interface pointer of a call");
  HRESULT read = S_OK;
  std::vector<uint8_t> reference = stream_contents(stream.Get(), &read);
  if (FAILED(read)) {
    // Written but unreadable: nobody can unmarshal it, so it is given back at once.
    LARGE_INTEGER start{};
    // Marshaling left the position after the reference, and CoReleaseMarshalData reads from the
    // current position, so the stream is rewound first.
    if (SUCCEEDED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) CoReleaseMarshalData(stream.Get());
    throw Failure(read, "reading back a marshaled interface pointer");
  }
  return reference;
}

IUnknown* channel_interface_wire::unmarshal(std::span<const uint8_t> reference, REFIID iid) {
  void* object = nullptr;
  HRESULT hr = CoUnmarshalInterface(stream_over(reference).Get(), iid, &object);
  if (hr == RPC_E_INVALID_OBJREF) throw DecodeError(hr, "an interface pointer's object reference does not decode");
  if (FAILED(hr)) throw Failure(hr, "unmarshaling an interface pointer of a call");
  // The pointer is the one for `iid`, only typed as IUnknown; the caller owns its reference.
  return static_cast<IUnknown*>(object);
}

void channel_interface_wire::release(std::span<const uint8_t> reference) noexcept {
  try {
    CoReleaseMarshalData(stream_over(reference).Get());
  } catch (...) {
    // No memory for the stream: the reference stays held, which is all that can be done.
  }
}

}  // namespace innkeep::rpc
