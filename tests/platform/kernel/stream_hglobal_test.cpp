// Memory streams on global memory blocks, and the blocks themselves.
#include <innkeep/com_ptr.h>
#include <innkeep/memory_stream.h>
#include <innkeep/test_streams.h>
#include <innkeep/win32_error.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using innkeep::ComPtr;

// Copies a block's whole GlobalSize, so embedded zeros and the exact length both count in
// comparisons. A size of 0 must return before the lock: an empty block locks to null, which
// std::string must not be given. The unlock balances the lock, leaving the block's lock count as
// it was.
std::string block_text(HGLOBAL block) {
  SIZE_T size = GlobalSize(block);
  if (size == 0) return "";
  auto* bytes = static_cast<const char*>(GlobalLock(block));
  std::string text(bytes, size);
  GlobalUnlock(block);
  return text;
}

// The text must not be empty, since a zero-byte block has no address to copy to. The caller owns
// the block until it frees it or creates a stream on it with TRUE.
HGLOBAL block_holding(const std::string& text) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size());
  std::memcpy(GlobalLock(block), text.data(), text.size());
  GlobalUnlock(block);
  return block;
}

TEST(HGlobalStream, NullBlockGivesAnEmptyStreamOnANewBlock) {
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 0u);
  // Grows the block from 0 to 7 bytes. The handle fetched below still belongs to the stream, which
  // was created with TRUE, so the test does not free it.
  ASSERT_EQ(stream->Write("marshal", 7, nullptr), S_OK);
  HGLOBAL block = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(stream.Get(), &block), S_OK);
  EXPECT_EQ(block_text(block), "marshal");  // the block sees the stream's writes
}

TEST(HGlobalStream, StreamOnAnExistingBlockReadsItsBytesAndLeavesItWhenAsked) {
  HGLOBAL block = block_holding("persisted");
  {
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
    char text[9];
    ULONG got = 0;
    ASSERT_EQ(stream->Read(text, 9, &got), S_OK);
    EXPECT_EQ(std::string(text, got), "persisted");
    // The read left the position at 9, so this byte lands at offset 9 and the block grows to 10
    // bytes under the same handle.
    ASSERT_EQ(stream->Write("!", 1, nullptr), S_OK);
  }
  EXPECT_EQ(block_text(block), "persisted!");  // kept after the stream went away
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(HGlobalStream, DeleteOnReleaseFreesTheBlockAfterTheLastClone) {
  HGLOBAL block = block_holding("x");
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
  ComPtr<IStream> clone;
  ASSERT_EQ(stream->Clone(&clone), S_OK);
  stream.Reset();
  EXPECT_EQ(GlobalSize(block), 1u);  // the clone still holds it
  clone.Reset();
  // GlobalSize also gives 0 for a valid empty block, so only the last error proves the handle is
  // dead. Clearing it first rules out a stale code.
  SetLastError(0);
  EXPECT_EQ(GlobalSize(block), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(HGlobalStream, BadArgumentsAreRefused) {
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
  ComPtr<IStream> stream;
  HGLOBAL freed = GlobalAlloc(GHND, 4);
  GlobalFree(freed);
  EXPECT_EQ(CreateStreamOnHGlobal(freed, FALSE, &stream), E_INVALIDARG);
  EXPECT_EQ(stream.Get(), nullptr);

  // A non-null junk value, so that finding null afterwards proves the failed call cleared it.
  HGLOBAL block = reinterpret_cast<HGLOBAL>(uintptr_t{1});
  auto test_stream = innkeep::create_failing_stream({}, {});
  EXPECT_EQ(GetHGlobalFromStream(test_stream.Get(), &block), E_INVALIDARG);  // not a memory stream
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(GetHGlobalFromStream(nullptr, &block), E_INVALIDARG);
}

TEST(GlobalMemory, BlocksStartZeroedAndCountTheirLocks) {
  HGLOBAL block = GlobalAlloc(GHND, 3);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block_text(block), std::string(3, '\0'));
  void* first = GlobalLock(block);
  EXPECT_EQ(GlobalLock(block), first);
  // Two locks are held here, so the count goes 2, 1, 0. FALSE means both "now unlocked" and "was
  // not locked", and only the last error tells them apart; the planted 99 shows that the call
  // itself writes ERROR_SUCCESS.
  EXPECT_TRUE(GlobalUnlock(block));  // still locked once
  SetLastError(99);
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, FreedAndUnknownHandlesFailCleanly) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_EQ(GlobalFree(block), nullptr);
  HGLOBAL fresh = GlobalAlloc(GMEM_MOVEABLE, 8);
  EXPECT_NE(fresh, block);  // a handle is never handed out twice
  for (HGLOBAL bad : {block, static_cast<HGLOBAL>(nullptr), reinterpret_cast<HGLOBAL>(uintptr_t{0x1234})}) {
    SetLastError(0);
    EXPECT_EQ(GlobalLock(bad), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GlobalSize(bad), 0u);
    EXPECT_FALSE(GlobalUnlock(bad));
    // GlobalFree returns null on success and the handle itself on failure.
    EXPECT_EQ(GlobalFree(bad), bad);
  }
  EXPECT_EQ(GlobalSize(fresh), 8u);
  GlobalFree(fresh);
}

// The movable flag is required, and GMEM_ZEROINIT alone does not imply it. An extra bit such as
// 0x0100 is refused even beside it.
TEST(GlobalMemory, OnlyMovableBlocksAreMade) {
  struct Case {
    UINT flags;
    bool made;
  } cases[] = {{GMEM_MOVEABLE, true},
               {GHND, true},
               {GMEM_FIXED, false},
               {GMEM_ZEROINIT, false},
               {GMEM_MOVEABLE | 0x0100, false}};
  for (const Case& c : cases) {
    SetLastError(0);
    HGLOBAL block = GlobalAlloc(c.flags, 4);
    EXPECT_EQ(block != nullptr, c.made) << c.flags;
    if (block != nullptr) {
      GlobalFree(block);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.flags;
    }
  }
}

TEST(GlobalMemory, AnEmptyBlockHasNoBytesToLock) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(block, nullptr);
  // Null from GlobalLock is no failure here: the planted 99 must be replaced by ERROR_SUCCESS.
  SetLastError(99);
  EXPECT_EQ(GlobalLock(block), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GlobalSize(block), 0u);
  GlobalFree(block);
}

}  // namespace
