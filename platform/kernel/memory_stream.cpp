/*
 * Implements IStream over a growable block of bytes in memory that is also reachable through an
 * HGLOBAL. Each stream has its own seek position, while clones share the block and the decision
 * whether to free its handle. Read, Write, Seek, SetSize and Stat hold the block's mutex, so
 * streams on one block can be used from several threads. The functions at the end create streams,
 * give back the handle, and copy out a whole stream's bytes.
 */
#include <innkeep/com_object.h>
#include <innkeep/entry_guard.h>
#include <innkeep/memory_stream.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "memory_stream_block.h"
#include "stream_copy.h"

namespace innkeep::kernel {

// One byte short of 4 GiB, so a size within the limit still fits the 32-bit ULONG that Read and
// Write count in.
constexpr uint64_t kMaxSize = 0xFFFFFFFF;

namespace {

// What a stream and its clones share: the block, and whether releasing the last of them frees it.
class SharedBlock {
 public:
  SharedBlock(HGLOBAL global, std::shared_ptr<MemoryBlock> bytes, bool free_on_release)
      : handle(global), block(std::move(bytes)), free_on_release_(free_on_release) {}
  // Runs once, when the last clone lets go. GlobalFree only takes the handle out of the table; the
  // bytes live until the block member is destroyed after this body.
  ~SharedBlock() {
    if (free_on_release_) GlobalFree(handle);
  }
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  const HGLOBAL handle;
  const std::shared_ptr<MemoryBlock> block;

 private:
  const bool free_on_release_;
};

class MemoryStream final : public ComObject<IStream, AlsoAnswers<ISequentialStream>> {
 public:
  MemoryStream(std::shared_ptr<SharedBlock> shared, uint64_t position)
      : shared_(std::move(shared)), block_(*shared_->block), position_(position) {}

  HGLOBAL handle() const { return shared_->handle; }

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
    return innkeep::guarded([&]() -> HRESULT {
      if (read != nullptr) *read = 0;
      if (buffer == nullptr && size != 0) return STG_E_INVALIDPOINTER;
      std::lock_guard lock(block_.mutex);
      uint64_t end = block_.bytes.size();
      // With 10 bytes and position 7, a read of 8 gives 3; at position 10 or beyond it gives 0,
      // still with S_OK, so callers detect the end by the count.
      ULONG count = position_ >= end ? 0 : static_cast<ULONG>(std::min<uint64_t>(size, end - position_));
      if (count != 0) std::memcpy(buffer, block_.bytes.data() + position_, count);
      position_ += count;
      if (read != nullptr) *read = count;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG size, ULONG* written) override {
    return innkeep::guarded([&]() -> HRESULT {
      if (written != nullptr) *written = 0;
      if (buffer == nullptr && size != 0) return STG_E_INVALIDPOINTER;
      // An empty write does not fill the gap, even when the position is past the end.
      if (size == 0) return S_OK;
      std::lock_guard lock(block_.mutex);
      uint64_t end = position_ + size;
      // Checked before anything is touched: a write that would cross the limit is refused whole,
      // not cut short.
      if (end > kMaxSize) return STG_E_MEDIUMFULL;
      auto* bytes = static_cast<const uint8_t*>(buffer);
      try {
        if (position_ == block_.bytes.size()) {
          block_.bytes.insert(block_.bytes.end(), bytes, bytes + size);  // the common case: appending
        } else {
          // With 4 bytes and position 6, writing 2 bytes grows the block to 8, and bytes 4 and 5
          // are zero.
          if (end > block_.bytes.size()) block_.bytes.resize(end);  // a gap after a seek past the end reads as zeros
          std::memcpy(block_.bytes.data() + position_, bytes, size);
        }
      } catch (const std::bad_alloc&) {
        return STG_E_MEDIUMFULL;
      }
      // Moved only after the bytes are in place, so a failed allocation leaves the position where
      // it was.
      position_ = end;
      if (written != nullptr) *written = size;
      return S_OK;
    });
  }

  // The target may lie past the end: the block does not grow until a Write there, and a Read there
  // returns nothing.
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    return innkeep::guarded([&]() -> HRESULT {
      std::lock_guard lock(block_.mutex);
      int64_t base;
      switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<int64_t>(position_); break;
        case STREAM_SEEK_END: base = static_cast<int64_t>(block_.bytes.size()); break;
        default: return STG_E_INVALIDFUNCTION;
      }
      int64_t target;
      // From position 5 a move of -6 gives -1 and is refused. The position changes only once the
      // target has passed these tests.
      if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0 ||
          static_cast<uint64_t>(target) > kMaxSize)
        return STG_E_INVALIDFUNCTION;
      position_ = static_cast<uint64_t>(target);
      if (position != nullptr) position->QuadPart = position_;
      return S_OK;
    });
  }

  // Changes the block for every stream on it and adds zeros when growing. Positions stay put, so
  // shrinking can leave one past the end.
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    return innkeep::guarded([&]() -> HRESULT {
      if (size.QuadPart > kMaxSize) return STG_E_INVALIDFUNCTION;
      std::lock_guard lock(block_.mutex);
      try {
        block_.bytes.resize(size.QuadPart);
      } catch (const std::bad_alloc&) {
        return STG_E_MEDIUMFULL;
      }
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override {
    // Called without the block's mutex, because this stream's own methods lock it and a std::mutex
    // cannot be taken twice by one thread.
    return innkeep::guarded([&]() -> HRESULT { return copy_stream(*this, target, size, read, written); });
  }

  // Writes go straight into the block, so there is nothing to flush here and nothing for Revert to
  // undo.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
    return innkeep::guarded([&]() -> HRESULT { return S_OK; });
  }
  HRESULT STDMETHODCALLTYPE Revert() override {
    return innkeep::guarded([&]() -> HRESULT { return S_OK; });
  }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return innkeep::guarded([&]() -> HRESULT { return STG_E_INVALIDFUNCTION; });
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return innkeep::guarded([&]() -> HRESULT { return STG_E_INVALIDFUNCTION; });
  }

  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override {
    return innkeep::guarded([&]() -> HRESULT {
      if (stat == nullptr) return STG_E_INVALIDPOINTER;
      if (flags != STATFLAG_DEFAULT && flags != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
      // Leaves the name pointer null under either flag, so the caller has no string to free.
      std::memset(stat, 0, sizeof *stat);
      stat->type = STGTY_STREAM;
      stat->grfMode = STGM_READWRITE;
      std::lock_guard lock(block_.mutex);
      stat->cbSize.QuadPart = block_.bytes.size();
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override {
    return innkeep::guarded([&]() -> HRESULT {
      if (clone == nullptr) return STG_E_INVALIDPOINTER;
      *clone = nullptr;
      uint64_t position;
      {
        std::lock_guard lock(block_.mutex);
        // The clone starts where this stream stands now; after that the two positions move
        // independently.
        position = position_;
      }
      *clone = new (std::nothrow) MemoryStream(shared_, position);
      return *clone != nullptr ? S_OK : E_OUTOFMEMORY;
    });
  }

 private:
  // Must stay declared before block_, whose initializer reads through it; it also keeps the
  // referenced block alive.
  const std::shared_ptr<SharedBlock> shared_;
  MemoryBlock& block_;
  uint64_t position_;  // guarded by block_.mutex
};

}  // namespace
}  // namespace innkeep::kernel

using innkeep::kernel::MemoryStream;
using innkeep::kernel::SharedBlock;

// A null handle means a new, empty block. When delete_on_release is FALSE the handle outlives the
// streams, and the caller has to free it.
HRESULT CreateStreamOnHGlobal(HGLOBAL handle, BOOL delete_on_release, LPSTREAM* stream) {
  return innkeep::guarded([&]() -> HRESULT {
    if (stream == nullptr) return E_INVALIDARG;
    *stream = nullptr;
    if (handle == nullptr) {
      handle = GlobalAlloc(GMEM_MOVEABLE, 0);
      if (handle == nullptr) return E_OUTOFMEMORY;
    }
    auto block = innkeep::kernel::find_block(handle);
    if (block == nullptr) return E_INVALIDARG;
    try {
      *stream =
          new MemoryStream(std::make_shared<SharedBlock>(handle, std::move(block), delete_on_release != FALSE), 0);
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  });
}

HRESULT GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* handle) {
  return innkeep::guarded([&]() -> HRESULT {
    if (handle == nullptr) return E_INVALIDARG;
    *handle = nullptr;
    // Also yields null for a null stream, so that case and a foreign IStream both end in
    // E_INVALIDARG.
    auto* memory = dynamic_cast<MemoryStream*>(stream);
    if (memory == nullptr) return E_INVALIDARG;
    *handle = memory->handle();
    return S_OK;
  });
}

namespace innkeep {

IStream* create_memory_stream(std::vector<uint8_t> initial) {
  if (initial.size() > kernel::kMaxSize) throw std::length_error("a memory stream holds less than 4 GiB");
  auto block = std::make_shared<kernel::MemoryBlock>();
  block->bytes = std::move(initial);
  // Passes a copy of the pointer, since the block is still needed for the stream on the next line.
  HGLOBAL handle = kernel::add_block(block);
  return new MemoryStream(std::make_shared<SharedBlock>(handle, std::move(block), true), 0);
}

// Reads the stream from its start and puts its position back. An empty vector can mean an empty
// stream or a failure; only the result tells them apart.
std::vector<uint8_t> stream_contents(IStream* stream, HRESULT* result) {
  HRESULT ignored;
  HRESULT& hr = result != nullptr ? *result : ignored;
  hr = E_POINTER;
  if (stream == nullptr) return {};
  ULARGE_INTEGER position{}, end{};
  LARGE_INTEGER zero{};
  if (FAILED(hr = stream->Seek(zero, STREAM_SEEK_CUR, &position))) return {};
  if (FAILED(hr = stream->Seek(zero, STREAM_SEEK_END, &end))) return {};
  std::vector<uint8_t> bytes;
  hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) {
    bytes.resize(end.QuadPart);
    ULONG got = 0;
    hr = stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
    // Trims to what was actually read, in case the stream delivered less than its end promised.
    bytes.resize(got);
  }
  LARGE_INTEGER back;
  back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
  HRESULT restored = stream->Seek(back, STREAM_SEEK_SET, nullptr);
  // The first failure is the one reported. Failing to restore the position also counts, and then
  // the bytes are dropped.
  if (SUCCEEDED(hr)) hr = restored;
  if (FAILED(hr)) bytes.clear();
  return bytes;
}

}  // namespace innkeep
