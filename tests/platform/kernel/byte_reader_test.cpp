/*
 * Checks byte_reader over a small fixed buffer, which it reads in three ways: at a given offset,
 * in order from a moving position, and through a part with bounds of its own. The reader leaves it
 * to its template argument to make the error for a read that does not fit. Here test_fault turns
 * each fault into a cut, and fault_of catches that so a test can compare what, offset and size.
 */
#include <innkeep/byte_reader.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using innkeep::byte_read_fault;

// The error a test decoder makes of a read that does not fit: the fault as it was reported.
struct cut {
  std::string what;
  size_t offset, size;
};
struct test_fault {
  static cut error(const byte_read_fault& f) { return {f.what, f.offset, f.size}; }
};
using reader = innkeep::byte_reader<test_fault>;

// The largest size_t: adding a length to an offset this big wraps round to a small number that
// would seem to fit.
constexpr size_t kMax = std::numeric_limits<size_t>::max();
// Each byte is its offset plus one, so a value shows which bytes it was read from.
const std::vector<uint8_t> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// The fault `read` reports, or a failure when it reads without one.
cut fault_of(const std::function<void()>& read) {
  try {
    read();
  } catch (const cut& c) {
    return c;
  }
  ADD_FAILURE() << "the read did not fail";
  // Reached only after the failure is recorded; the empty cut lets the rest of the test run on.
  return {};
}

TEST(ByteReader, FitsChecksEveryRangeWithoutOverflow) {
  // An empty range may start at the very end (8, 0) but not beyond it (9, 0). For 2 and kMax - 1
  // the sum wraps to 0, so a plain offset + length <= size would wrongly accept it.
  const struct {
    size_t size, offset, length;
    bool fits;
  } cases[] = {
      {8, 0, 8, true},        {8, 7, 1, true},         {8, 8, 0, true},     {8, 8, 1, false},
      {8, 9, 0, false},       {8, 4, 5, false},        {8, kMax, 1, false}, {8, 1, kMax, false},
      {8, kMax, kMax, false}, {8, 2, kMax - 1, false}, {0, 0, 0, true},     {0, 0, 1, false},
  };
  for (const auto& c : cases) {
    reader r(kBytes.data(), c.size);
    EXPECT_EQ(r.fits(c.offset, c.length), c.fits) << c.size << " bytes, " << c.length << " at " << c.offset;
    if (c.fits) {
      EXPECT_NO_THROW(r.need(c.offset, c.length, "range"));
    } else {
      cut f = fault_of([&] { r.need(c.offset, c.length, "range"); });
      EXPECT_EQ(f.offset, c.offset);
      EXPECT_EQ(f.size, c.size);
    }
  }
}

TEST(ByteReader, ValuesAreReadLittleEndianWhereTheyLie) {
  reader r(kBytes);
  EXPECT_EQ(r.u8_at(7, "byte"), 0x08);
  // The lower address holds the lower byte: 0x02 at 1 and 0x03 at 2 make 0x0302. The odd offset
  // shows that no alignment is needed.
  EXPECT_EQ(r.u16_at(1, "word"), 0x0302);
  EXPECT_EQ(r.u32_at(4, "dword"), 0x08070605u);
  EXPECT_EQ(r.u64_at(0, "qword"), 0x0807060504030201u);
  auto span = r.bytes_at(6, 2, "bytes");
  // The span points into the buffer itself, so the buffer has to outlive it.
  EXPECT_EQ(span.data(), kBytes.data() + 6);
  EXPECT_EQ(span.size(), 2u);
  EXPECT_EQ(r.at(), 0u) << "reads at an offset leave the position alone";
  EXPECT_EQ(r.u64("qword"), 0x0807060504030201u);
  EXPECT_EQ(fault_of([&] { reader(kBytes.data(), 7).u64("short"); }).what, "short");
}

TEST(ByteReader, AReadThatDoesNotFitReportsWhatWhereAndTheSize) {
  reader r(kBytes.data(), 6);
  // The offset reported is where the read began, not where the data ran out: a dword at 3 needs
  // bytes 3 to 6 of 6 and reports 3.
  const struct {
    const char* what;
    std::function<void()> read;
    size_t offset;
  } cases[] = {
      {"byte", [&] { r.u8_at(6, "byte"); }, 6},
      {"word", [&] { r.u16_at(5, "word"); }, 5},
      {"dword", [&] { r.u32_at(3, "dword"); }, 3},
      {"far dword", [&] { r.u32_at(kMax - 1, "far dword"); }, kMax - 1},
      {"qword", [&] { r.u64_at(0, "qword"); }, 0},
      {"huge bytes", [&] { r.bytes_at(2, kMax, "huge bytes"); }, 2},
      {"bytes past the end", [&] { r.bytes_at(7, 0, "bytes past the end"); }, 7},
      {"part", [&] { r.part(4, 3, "part"); }, 4},
  };
  for (const auto& c : cases) {
    cut f = fault_of(c.read);
    EXPECT_EQ(f.what, c.what);
    EXPECT_EQ(f.offset, c.offset) << c.what;
    EXPECT_EQ(f.size, 6u) << c.what;
  }
}

TEST(ByteReader, ReadingInOrderMovesOnAndStopsAtTheEnd) {
  reader r(kBytes.data(), 7);
  EXPECT_EQ(r.u8("byte"), 0x01);
  EXPECT_EQ(r.u16("word"), 0x0302);
  EXPECT_EQ(r.at(), 3u);
  r.align(4);
  EXPECT_EQ(r.at(), 4u);
  r.align(4);
  EXPECT_EQ(r.at(), 4u) << "an aligned position stays";
  auto span = r.bytes(2, "bytes");
  EXPECT_EQ(span.data(), kBytes.data() + 4);
  cut f = fault_of([&] { r.u16("tail"); });
  EXPECT_EQ(f.what, "tail");
  EXPECT_EQ(f.offset, 6u);
  // The u16 needed bytes 6 and 7 of a 7-byte range. As the position stayed at 6, the last byte can
  // still be read on its own.
  EXPECT_EQ(r.at(), 6u) << "a read that fails does not move";
  EXPECT_EQ(r.u8("last"), 0x07);
  EXPECT_EQ(r.at(), 7u);
  r.align(4);
  // The next multiple of 4 after 7 is 8, which lies outside the range. No fault is raised until
  // something is read.
  EXPECT_EQ(r.at(), 7u) << "aligning past the end stops at the end";
  EXPECT_EQ(fault_of([&] { r.u32("after"); }).offset, 7u);

  reader s(kBytes.data(), 6);
  s.u8("byte");
  s.align(8);
  // From 1, aligning to 8 would lead to 8, but the range ends at 6.
  EXPECT_EQ(s.at(), 6u);
}

TEST(ByteReader, APartHasItsOwnOffsetsAndEnd) {
  reader r(kBytes);
  reader part = r.part(2, 3, "part");
  EXPECT_EQ(part.size(), 3u);
  // Offset 0 of the part is offset 2 of the whole, so the bytes are 0x03 and 0x04.
  EXPECT_EQ(part.u16_at(0, "word"), 0x0403);
  EXPECT_EQ(part.u8("byte"), 0x03) << "a part reads in order from its own start";
  cut f = fault_of([&] { part.u16_at(2, "word"); });
  // The offset counts from the start of the part. The byte after it exists in the buffer, but the
  // read must still fail.
  EXPECT_EQ(f.offset, 2u);
  EXPECT_EQ(f.size, 3u) << "a part ends where it was cut, not where its reader does";
}

}  // namespace
