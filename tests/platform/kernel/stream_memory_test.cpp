/*
 * Drives in-memory streams through reads, writes, seeks, resizes, clones and copies, and checks
 * status codes, counts, bytes and positions. Table cases are lists of steps that one parameterised
 * test replays in order on a fresh stream, so each step starts from the position the previous one
 * left. Separate tests cover what a table can't express: null arguments, interface identity,
 * clones that share bytes, and writes from two threads. Bytes are compared through
 * stream_contents, which does not move the stream's position, so the position can still be checked
 * afterwards.
 */
#include <innkeep/com_ptr.h>
#include <innkeep/memory_stream.h>
#include <innkeep/thread.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using innkeep::ComPtr;

// IClassFactory's identity: an interface memory streams do not have.
INNKEEP_GUID(kOtherInterface, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// Both conversions go by length, not by a terminator, so zero bytes in the middle of a stream
// survive the comparison.
std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Attach takes over the reference that comes with the new stream; adding a second one would leave
// the stream alive after the ComPtr is gone.
ComPtr<IStream> memory_stream(const std::string& initial = "") {
  ComPtr<IStream> stream;
  stream.Attach(innkeep::create_memory_stream(bytes_of(initial)));
  return stream;
}

// A seek of zero bytes from the current position reports where the stream is without moving it.
uint64_t position_of(IStream* stream) {
  ULARGE_INTEGER at{};
  EXPECT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at), S_OK);
  return at.QuadPart;
}

// One call on a stream and what it must answer. For Read, `data` is what must come back and
// `amount` the size asked; for Write, `data` is written; for Seek, `amount` is the move; for
// SetSize, the new size. `result` is the count moved (Read, Write) or the new position (Seek).
struct Step {
  enum Kind { Read, Write, Seek, SetSize } kind;
  int64_t amount = 0;
  DWORD origin = STREAM_SEEK_SET;
  std::string data;
  HRESULT hr = S_OK;
  uint64_t result = 0;
};

// The expected count is the length of the expected text, not the size asked: read(5, "abc")
// demands S_OK and a count of 3.
Step read(ULONG size, std::string expected) { return {Step::Read, size, 0, expected, S_OK, expected.size()}; }
// A refused write must report 0 bytes moved, so no partial write is accepted.
Step write(std::string data, HRESULT hr = S_OK) {
  return {Step::Write, 0, 0, data, hr, SUCCEEDED(hr) ? data.size() : 0};
}
// The position is compared only when the seek succeeds, so failing cases pass 0 as a filler. That
// the stream stayed put is shown by the case's final position.
Step seek(int64_t move, DWORD origin, uint64_t position, HRESULT hr = S_OK) {
  return {Step::Seek, move, origin, "", hr, position};
}
Step set_size(int64_t size, HRESULT hr = S_OK) { return {Step::SetSize, size, 0, "", hr, 0}; }

// The contents and position are what must hold after the last step. The name becomes part of the
// test's name, so it must be unique and made of letters and digits.
struct SemanticsCase {
  const char* name;
  std::string initial;
  std::vector<Step> steps;
  std::string contents;
  uint64_t position;
};

// Test names say which case this is; the listing need not dump its bytes.
void PrintTo(const SemanticsCase& c, std::ostream* out) { *out << c.name; }

class MemoryStreamSemantics : public ::testing::TestWithParam<SemanticsCase> {};

// Checks inside the loop are EXPECTs, so a wrong step does not stop the ones after it; the trace
// tells which index failed, counting from 0.
TEST_P(MemoryStreamSemantics, AnswersEachCallAsThePlatformDoes) {
  const SemanticsCase& c = GetParam();
  ComPtr<IStream> stream = memory_stream(c.initial);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (s.kind) {
      case Step::Read: {
        std::string buffer(static_cast<size_t>(s.amount), '?');
        // A count no case expects, so a call that leaves it unset fails even where 0 is the right
        // answer.
        ULONG got = 12345;
        EXPECT_EQ(stream->Read(buffer.data(), static_cast<ULONG>(s.amount), &got), s.hr);
        EXPECT_EQ(got, s.result);
        EXPECT_EQ(buffer.substr(0, got), s.data);
        break;
      }
      case Step::Write: {
        ULONG put = 12345;
        EXPECT_EQ(stream->Write(s.data.data(), static_cast<ULONG>(s.data.size()), &put), s.hr);
        EXPECT_EQ(put, s.result);
        break;
      }
      case Step::Seek: {
        LARGE_INTEGER move;
        move.QuadPart = s.amount;
        ULARGE_INTEGER at{};
        EXPECT_EQ(stream->Seek(move, s.origin, &at), s.hr);
        if (SUCCEEDED(s.hr)) {
          EXPECT_EQ(at.QuadPart, s.result);
        }
        break;
      }
      case Step::SetSize: {
        ULARGE_INTEGER size;
        size.QuadPart = static_cast<uint64_t>(s.amount);
        EXPECT_EQ(stream->SetSize(size), s.hr);
        break;
      }
    }
  }
  // The contents come first and the position second, which works only because reading the contents
  // puts the position back.
  EXPECT_EQ(text_of(innkeep::stream_contents(stream.Get())), c.contents);
  EXPECT_EQ(position_of(stream.Get()), c.position);
}

// The first offset that needs more than 32 bits; the cases accept a seek to one less and refuse
// this one. The shift starts from a 64-bit 1 because shifting a 32-bit int by 32 is undefined.
constexpr int64_t k4GiB = int64_t{1} << 32;

// Strings with zeros inside carry an explicit length, as a plain literal would end at the first
// zero. In the SetSize case the position stays at 5 while the stream is cut to 3, so the read
// finds nothing; extending to 5 then puts zeros at offsets 3 and 4. In the case that writes past 4
// GiB, the seek to the last offset succeeds, but one more byte would make the size exactly 4 GiB,
// so the write is refused and no zeros are filled in. Origin 3 is the first value after
// STREAM_SEEK_END.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryStreamSemantics,
    ::testing::Values(
        SemanticsCase{"ReadsInOrder", "abcdef", {read(3, "abc"), read(2, "de")}, "abcdef", 5},
        SemanticsCase{"ShortReadAtTheEndIsStillSOk", "abc", {read(5, "abc"), read(1, "")}, "abc", 3},
        SemanticsCase{"WriteGrowsTheStream", "", {write("hello"), write("")}, "hello", 5},
        SemanticsCase{"WriteOverwritesInTheMiddle", "abcdef", {seek(2, STREAM_SEEK_SET, 2), write("XY")}, "abXYef", 4},
        SemanticsCase{"SeekPastTheEndReadsNothingAndWritingFillsWithZeros",
                      "ab",
                      {seek(4, STREAM_SEEK_SET, 4), read(1, ""), write("c")},
                      std::string("ab\0\0c", 5),
                      5},
        SemanticsCase{"SeekFromTheEndAndFromHere",
                      "abcdef",
                      {seek(-2, STREAM_SEEK_END, 4), read(2, "ef"), seek(-3, STREAM_SEEK_CUR, 3)},
                      "abcdef",
                      3},
        SemanticsCase{"SeekBeforeTheStartFailsAndStays",
                      "abc",
                      {seek(1, STREAM_SEEK_SET, 1), seek(-2, STREAM_SEEK_CUR, 0, STG_E_INVALIDFUNCTION)},
                      "abc",
                      1},
        SemanticsCase{"UnknownOriginFails", "abc", {seek(0, 3, 0, STG_E_INVALIDFUNCTION)}, "abc", 0},
        SemanticsCase{"SeekPast4GiBFails", "abc", {seek(k4GiB, STREAM_SEEK_SET, 0, STG_E_INVALIDFUNCTION)}, "abc", 0},
        SemanticsCase{"WritePast4GiBFailsAndWritesNothing",
                      "abc",
                      {seek(k4GiB - 1, STREAM_SEEK_SET, k4GiB - 1), write("x", STG_E_MEDIUMFULL)},
                      "abc",
                      k4GiB - 1},
        SemanticsCase{"SetSizeCutsAndExtendsWithZerosAndKeepsThePosition",
                      "abcdef",
                      {seek(5, STREAM_SEEK_SET, 5), set_size(3), read(1, ""), set_size(5)},
                      std::string("abc\0\0", 5),
                      5},
        SemanticsCase{"SetSizePast4GiBFails", "abc", {set_size(k4GiB, STG_E_INVALIDFUNCTION)}, "abc", 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(MemoryStream, NullBuffersAreRefusedAndCountsAreOptional) {
  ComPtr<IStream> stream = memory_stream("abc");
  ULONG count = 7;
  EXPECT_EQ(stream->Read(nullptr, 1, &count), STG_E_INVALIDPOINTER);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(stream->Write(nullptr, 1, &count), STG_E_INVALIDPOINTER);
  char buffer[2];
  // The refused calls moved nothing, so this reads "ab" and the "z" below replaces the byte at
  // offset 2.
  EXPECT_EQ(stream->Read(buffer, 2, nullptr), S_OK);
  EXPECT_EQ(stream->Write("z", 1, nullptr), S_OK);
  EXPECT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(text_of(innkeep::stream_contents(stream.Get())), "abz");
}

TEST(MemoryStream, StatDescribesAnUnnamedReadWriteStream) {
  ComPtr<IStream> stream = memory_stream("12345");
  for (DWORD flags : {STATFLAG_DEFAULT, STATFLAG_NONAME}) {
    STATSTG stat;
    // Filled with junk so that a field Stat forgets to set can't pass as zero. The name must be
    // null even under STATFLAG_DEFAULT, so there is no string for the caller to free.
    std::memset(&stat, 0xAB, sizeof stat);
    ASSERT_EQ(stream->Stat(&stat, flags), S_OK);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    EXPECT_EQ(stat.cbSize.QuadPart, 5u);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(stat.grfMode, STGM_READWRITE);
    EXPECT_EQ(stat.grfLocksSupported, 0u);
    EXPECT_TRUE(IsEqualCLSID(stat.clsid, CLSID_NULL));
  }
  STATSTG stat;
  EXPECT_EQ(stream->Stat(&stat, 0x10), STG_E_INVALIDFLAG);
  EXPECT_EQ(stream->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
}

TEST(MemoryStream, RegionLocksAreNotOfferedAndCommitRevertSucceed) {
  ComPtr<IStream> stream = memory_stream("abc");
  ULARGE_INTEGER offset{}, size{};
  // One byte at offset 0 lies inside the stream, so the refusal is not about the range.
  size.QuadPart = 1;
  EXPECT_EQ(stream->LockRegion(offset, size, LOCK_WRITE), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->UnlockRegion(offset, size, LOCK_WRITE), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(stream->Revert(), S_OK);
  EXPECT_EQ(text_of(innkeep::stream_contents(stream.Get())), "abc");  // Revert undoes nothing
}

TEST(MemoryStream, AnswersItsThreeInterfacesWithOnePointer) {
  ComPtr<IStream> stream = memory_stream();
  void* as_unknown = nullptr;
  void* as_sequential = nullptr;
  void* as_stream = nullptr;
  ASSERT_EQ(stream->QueryInterface(IID_IUnknown, &as_unknown), S_OK);
  ASSERT_EQ(stream->QueryInterface(IID_ISequentialStream, &as_sequential), S_OK);
  ASSERT_EQ(stream->QueryInterface(IID_IStream, &as_stream), S_OK);
  EXPECT_EQ(as_unknown, stream.Get());
  EXPECT_EQ(as_sequential, stream.Get());
  EXPECT_EQ(as_stream, stream.Get());
  // Each successful QueryInterface added a reference that must be given back. Casting straight
  // from void* to IUnknown* is valid because all three answers are the same pointer.
  for (void* p : {as_unknown, as_sequential, as_stream}) static_cast<IUnknown*>(p)->Release();
  // Starts as a non-null value, so the null below proves that a refused request clears the output.
  void* other = &other;
  EXPECT_EQ(stream->QueryInterface(kOtherInterface, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST(MemoryStream, CloneSharesBytesAndKeepsItsOwnPointer) {
  ComPtr<IStream> stream = memory_stream("abcdef");
  LARGE_INTEGER two;
  two.QuadPart = 2;
  stream->Seek(two, STREAM_SEEK_SET, nullptr);
  ComPtr<IStream> clone;
  ASSERT_EQ(stream->Clone(&clone), S_OK);
  EXPECT_EQ(position_of(clone.Get()), 2u);  // starts where the original was

  // Reads "cd" and moves only the clone to 4, so its write replaces "ef" in the shared bytes.
  char buffer[2];
  clone->Read(buffer, 2, nullptr);
  EXPECT_EQ(position_of(clone.Get()), 4u);
  EXPECT_EQ(position_of(stream.Get()), 2u);
  ASSERT_EQ(clone->Write("XY", 2, nullptr), S_OK);
  stream.Reset();  // the clone keeps the bytes alive
  EXPECT_EQ(text_of(innkeep::stream_contents(clone.Get())), "abcdXY");
}

TEST(MemoryStream, CopyToMovesBothPointersAndReportsCounts) {
  ComPtr<IStream> source = memory_stream("0123456789");
  ComPtr<IStream> target = memory_stream("ab");
  LARGE_INTEGER three;
  three.QuadPart = 3;
  source->Seek(three, STREAM_SEEK_SET, nullptr);
  // Without this the copy would start at offset 0 and overwrite "ab". The source is at 3, so 4
  // bytes bring over "3456" and leave it at 7, with 3 bytes for the second copy.
  target->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, nullptr);
  ULARGE_INTEGER size, read, written;
  size.QuadPart = 4;
  ASSERT_EQ(source->CopyTo(target.Get(), size, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 4u);
  EXPECT_EQ(written.QuadPart, 4u);
  EXPECT_EQ(position_of(source.Get()), 7u);
  EXPECT_EQ(text_of(innkeep::stream_contents(target.Get())), "ab3456");

  size.QuadPart = 1000;  // more than is left: copies to the end
  ASSERT_EQ(source->CopyTo(target.Get(), size, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 3u);
  EXPECT_EQ(text_of(innkeep::stream_contents(target.Get())), "ab3456789");
  EXPECT_EQ(source->CopyTo(nullptr, size, &read, &written), STG_E_INVALIDPOINTER);
}

// Source and target share their bytes, so a CopyTo that held a non-recursive lock on them while
// calling the target's Write would hang here. The source reads from 0 while the clone writes from
// 3.
TEST(MemoryStream, CopyToACloneOfItselfDoesNotDeadlock) {
  ComPtr<IStream> stream = memory_stream("abc");
  ComPtr<IStream> clone;
  ASSERT_EQ(stream->Clone(&clone), S_OK);
  clone->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, nullptr);
  ULARGE_INTEGER size;
  size.QuadPart = 3;
  ASSERT_EQ(stream->CopyTo(clone.Get(), size, nullptr, nullptr), S_OK);
  EXPECT_EQ(text_of(innkeep::stream_contents(stream.Get())), "abcabc");
}

// The stream is borrowed: the test's ComPtrs and the Writer objects must outlive the threads.
struct Writer {
  IStream* stream;
  char letter;
};

constexpr int kPieces = 500;

// Failure is reported through the thread's exit code, which the test collects after the wait.
DWORD WINAPI write_pieces(LPVOID parameter) {
  auto* w = static_cast<Writer*>(parameter);
  char piece[4] = {w->letter, w->letter, w->letter, w->letter};
  for (int i = 0; i < kPieces; ++i)
    if (w->stream->Write(piece, 4, nullptr) != S_OK) return 1;
  return 0;
}

TEST(MemoryStream, ClonesWriteFromSeveralThreadsWithoutTearing) {
  ComPtr<IStream> stream = memory_stream();
  ComPtr<IStream> clone;
  ASSERT_EQ(stream->Clone(&clone), S_OK);
  LARGE_INTEGER half;
  // Each writer puts down 500 pieces of 4 bytes, so the second half starts at 2000. If the clone
  // writes first, the gap before it is filled with zeros that the other writer then replaces.
  half.QuadPart = 4 * kPieces;
  clone->Seek(half, STREAM_SEEK_SET, nullptr);  // the two writers fill the two halves
  Writer writers[2] = {{stream.Get(), 'a'}, {clone.Get(), 'b'}};
  HANDLE threads[2] = {CreateThread(nullptr, 0, write_pieces, &writers[0], 0, nullptr),
                       CreateThread(nullptr, 0, write_pieces, &writers[1], 0, nullptr)};
  ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, 30000), WAIT_OBJECT_0);
  for (HANDLE t : threads) {
    // Starts as a failure, so an exit code that could not be fetched is not taken for success.
    DWORD code = 1;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(t);
  }
  EXPECT_EQ(text_of(innkeep::stream_contents(stream.Get())),
            std::string(4 * kPieces, 'a') + std::string(4 * kPieces, 'b'));
}

TEST(StreamContents, KeepsThePositionAndReportsAFailure) {
  ComPtr<IStream> stream = memory_stream("abcdef");
  LARGE_INTEGER four;
  four.QuadPart = 4;
  stream->Seek(four, STREAM_SEEK_SET, nullptr);
  HRESULT hr = E_FAIL;
  EXPECT_EQ(text_of(innkeep::stream_contents(stream.Get(), &hr)), "abcdef");
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(position_of(stream.Get()), 4u);
  // An empty result could also come from an empty stream; only the HRESULT tells the null stream
  // apart.
  EXPECT_TRUE(innkeep::stream_contents(nullptr, &hr).empty());
  EXPECT_EQ(hr, E_POINTER);
}

}  // namespace
