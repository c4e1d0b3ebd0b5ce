/*
 * Wraps an in-memory stream so that chosen calls fail and transfers stop at a byte limit. Read and
 * Write first log the requested size, and the log's length is the call number compared with the
 * configured fault. Calls with no rule of their own go straight to the inner stream, which holds
 * the bytes and the position. The two factory functions at the end differ only in which rules they
 * fill in.
 */
#include <innkeep/memory_stream.h>
#include <innkeep/test_streams.h>

#include <algorithm>

#include "stream_copy.h"

namespace innkeep {

TestStream::TestStream(std::vector<uint8_t> bytes, Rules rules) : rules_(rules) {
  inner_.Attach(create_memory_stream(std::move(bytes)));
}

std::vector<uint8_t> TestStream::bytes() const { return stream_contents(inner_.Get()); }

std::vector<ULONG> TestStream::read_sizes() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

std::vector<ULONG> TestStream::write_sizes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

uint64_t TestStream::position() {
  // A move of zero from the current place reports the position without changing it.
  ULARGE_INTEGER at{};
  inner_->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at);
  return at.QuadPart;
}

// Returns the 1-based number of this call, taken under the same lock as the entry. A failing call
// is logged too, so a fault set for call 3 leaves call 4 to proceed.
ULONG TestStream::record(std::vector<ULONG>& calls, ULONG size) {
  std::lock_guard lock(mutex_);
  calls.push_back(size);
  return static_cast<ULONG>(calls.size());
}

HRESULT TestStream::Read(void* buffer, ULONG size, ULONG* read) {
  if (read != nullptr) *read = 0;
  if (record(reads_, size) == rules_.fault.read_call) return rules_.fault.read_error;
  uint64_t at = position();
  // The position is compared first because the unsigned subtraction would wrap past the limit.
  // With limit 10, position 8 and size 5, 2 bytes are allowed.
  ULONG allowed = at >= rules_.limit ? 0 : static_cast<ULONG>(std::min<uint64_t>(size, rules_.limit - at));
  ULONG got = 0;
  HRESULT hr = inner_->Read(buffer, allowed, &got);
  if (read != nullptr) *read = got;
  if (FAILED(hr)) return hr;
  // Compared with the requested size, so the data's end and the limit both give the short-read
  // result.
  return got < size ? rules_.short_read : S_OK;
}

HRESULT TestStream::Write(const void* buffer, ULONG size, ULONG* written) {
  if (written != nullptr) *written = 0;
  if (record(writes_, size) == rules_.fault.write_call) return rules_.fault.write_error;
  uint64_t at = position();
  ULONG fits = at >= rules_.limit ? 0 : static_cast<ULONG>(std::min<uint64_t>(size, rules_.limit - at));
  ULONG put = 0;
  // When nothing fits, the inner stream is not called and the full error follows below; a partial
  // fit is stored and counted before that same error.
  HRESULT hr = fits != 0 ? inner_->Write(buffer, fits, &put) : S_OK;
  if (written != nullptr) *written = put;
  if (FAILED(hr)) return hr;
  return fits < size ? rules_.full_error : S_OK;
}

HRESULT TestStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
  return inner_->Seek(move, origin, position);
}

HRESULT TestStream::SetSize(ULARGE_INTEGER size) {
  return size.QuadPart > rules_.limit ? rules_.full_error : inner_->SetSize(size);
}

// Through this stream's own Read, so its rules apply to what is copied.
HRESULT TestStream::CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) {
  return kernel::copy_stream(*this, target, size, read, written);
}

HRESULT TestStream::Commit(DWORD flags) { return inner_->Commit(flags); }

HRESULT TestStream::Revert() { return inner_->Revert(); }

HRESULT TestStream::LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) {
  return inner_->LockRegion(offset, size, type);
}

HRESULT TestStream::UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) {
  return inner_->UnlockRegion(offset, size, type);
}

HRESULT TestStream::Stat(STATSTG* stat, DWORD flags) { return inner_->Stat(stat, flags); }

HRESULT TestStream::Clone(IStream** clone) {
  if (clone != nullptr) *clone = nullptr;
  return STG_E_INVALIDFUNCTION;
}

ComPtr<TestStream> create_failing_stream(std::vector<uint8_t> bytes, StreamFault fault) {
  TestStream::Rules rules;
  rules.fault = fault;
  ComPtr<TestStream> stream;
  // Attach takes over the new object's pointer without adding a reference.
  stream.Attach(new TestStream(std::move(bytes), rules));
  return stream;
}

ComPtr<TestStream> create_short_stream(std::vector<uint8_t> bytes, uint64_t limit, HRESULT full_error,
                                       HRESULT short_read) {
  TestStream::Rules rules;
  rules.limit = limit;
  rules.full_error = full_error;
  rules.short_read = short_read;
  ComPtr<TestStream> stream;
  stream.Attach(new TestStream(std::move(bytes), rules));
  return stream;
}

}  // namespace innkeep
