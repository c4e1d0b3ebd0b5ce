#pragma once
// Streams for tests of stream readers and writers: one that fails a chosen read or write, and
// one whose medium ends early. Both keep their bytes in memory, start with their seek pointer at
// 0, record the size asked by every Read and Write, and otherwise act as a memory stream does.
// Clone is refused (STG_E_INVALIDFUNCTION): the rules and records belong to one seek pointer.
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "com_object.h"
#include "com_ptr.h"
#include "stream.h"

namespace innkeep {

struct StreamFault {
  ULONG read_call = 0;  // which Read call fails, counted from 1; 0 for none
  HRESULT read_error = STG_E_READFAULT;
  ULONG write_call = 0;  // which Write call fails, counted from 1; 0 for none
  HRESULT write_error = STG_E_WRITEFAULT;
};

class PLATFORM_API TestStream final : public ComObject<IStream, AlsoAnswers<ISequentialStream>> {
 public:
  struct Rules {
    StreamFault fault;
    uint64_t limit = std::numeric_limits<uint64_t>::max();  // no byte at or after this offset
    HRESULT full_error = STG_E_MEDIUMFULL;                  // a write that passes the limit
    HRESULT short_read = S_OK;                              // a read that moves fewer bytes than asked
  };
  TestStream(std::vector<uint8_t> bytes, Rules rules);

  // Everything the stream holds now.
  std::vector<uint8_t> bytes() const;
  // The size each Read or Write call asked for, failed ones included, in order.
  std::vector<ULONG> read_sizes() const;
  std::vector<ULONG> write_sizes() const;

  // A failing call moves no bytes. A read that stops short (at the limit or the end) answers
  // rules.short_read; a write that passes the limit writes what fits and answers full_error.
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override;
  HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG size, ULONG* written) override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override;
  HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Revert() override;
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) override;
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override;

 private:
  ComPtr<IStream> inner_;
  const Rules rules_;
  mutable std::mutex mutex_;
  std::vector<ULONG> reads_;
  std::vector<ULONG> writes_;

  uint64_t position();
  // The number of the call just recorded.
  ULONG record(std::vector<ULONG>& calls, ULONG size);
};

// Holding `bytes`; the chosen Read or Write call fails with its error, the others go through.
PLATFORM_API ComPtr<TestStream> create_failing_stream(std::vector<uint8_t> bytes, StreamFault fault);
// Holding `bytes`, with a medium that ends after `limit` bytes from the start.
PLATFORM_API ComPtr<TestStream> create_short_stream(std::vector<uint8_t> bytes, uint64_t limit,
                                                    HRESULT full_error = STG_E_MEDIUMFULL, HRESULT short_read = S_OK);

}  // namespace innkeep
