#pragma once
// An object reference as bytes held in memory or a file, rather than in a stream: what the
// hand-written proxies and stubs and the class rendezvous keep.
#include <innkeep/marshal.h>

#include <cstdint>
#include <span>
#include <vector>

namespace innkeep::com {

HRESULT marshal_to_bytes(IUnknown* object, REFIID iid, DWORD context, DWORD flags, std::vector<uint8_t>& bytes);
HRESULT unmarshal_from_bytes(std::span<const uint8_t> bytes, REFIID iid, void** object);
// CoReleaseMarshalData on the bytes; what it answers.
HRESULT release_bytes(std::span<const uint8_t> bytes);

}  // namespace innkeep::com
