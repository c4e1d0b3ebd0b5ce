/*
 * Copies in a loop through one buffer, reading a piece from the source and writing it to the
 * target until the size is used up, the source ends or a call fails.
 */
#include "stream_copy.h"

#include <algorithm>
#include <new>
#include <vector>

namespace innkeep::kernel {

HRESULT copy_stream(IStream& source, IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                    ULARGE_INTEGER* written) {
  if (read != nullptr) read->QuadPart = 0;
  if (written != nullptr) written->QuadPart = 0;
  if (target == nullptr) return STG_E_INVALIDPOINTER;
  std::vector<uint8_t> piece;
  try {
    // A size of 150,000 asks for pieces of 65,536, 65,536 and 18,928 bytes if each read is full; a
    // size of 0 skips the loop.
    piece.resize(std::min<uint64_t>(size.QuadPart, 64 * 1024));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  uint64_t left = size.QuadPart;
  while (left > 0) {
    ULONG got = 0;
    HRESULT hr = source.Read(piece.data(), static_cast<ULONG>(std::min<uint64_t>(left, piece.size())), &got);
    if (read != nullptr) read->QuadPart += got;
    if (FAILED(hr)) return hr;
    if (got == 0) break;  // the source's end
    left -= got;
    ULONG put = 0;
    hr = target->Write(piece.data(), got, &put);
    if (written != nullptr) written->QuadPart += put;
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace innkeep::kernel
