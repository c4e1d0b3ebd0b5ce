/*
 * Wraps stream-based marshaling so callers can hold a reference as plain bytes, through a
 * temporary memory stream for each call.
 */
#include "reference_bytes.h"

#include <innkeep/com_ptr.h>
#include <innkeep/memory_stream.h>

namespace innkeep::com {
namespace {

ComPtr<IStream> stream_of(std::span<const uint8_t> bytes) {
  ComPtr<IStream> stream;
  // Attach takes over the new stream's reference without adding one, so the ComPtr's release is
  // the one that frees it.
  stream.Attach(create_memory_stream({bytes.begin(), bytes.end()}));
  return stream;
}

}  // namespace

HRESULT marshal_to_bytes(IUnknown* object, REFIID iid, DWORD context, DWORD flags, std::vector<uint8_t>& bytes) {
  ComPtr<IStream> stream = stream_of({});
  // On failure `bytes` keeps what it held.
  if (HRESULT hr = CoMarshalInterface(stream.Get(), iid, object, context, nullptr, flags); FAILED(hr)) return hr;
  HRESULT hr = S_OK;
  bytes = stream_contents(stream.Get(), &hr);
  return hr;
}

HRESULT unmarshal_from_bytes(std::span<const uint8_t> bytes, REFIID iid, void** object) {
  return CoUnmarshalInterface(stream_of(bytes).Get(), iid, object);
}

HRESULT release_bytes(std::span<const uint8_t> bytes) { return CoReleaseMarshalData(stream_of(bytes).Get()); }

}  // namespace innkeep::com
