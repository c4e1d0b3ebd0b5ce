/*
 * Checks the exact bytes byte_writer produces, then reads them back through byte_reader, so that
 * the two must agree on width and order. The other tests cover padding, which is counted from a
 * movable origin, and values overwritten at an offset, which must lie wholly inside what is
 * already written.
 */
#include <innkeep/byte_reader.h>
#include <innkeep/byte_writer.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

struct test_fault {
  static std::out_of_range error(const innkeep::byte_read_fault& f) { return std::out_of_range(f.what); }
};
using reader = innkeep::byte_reader<test_fault>;

TEST(ByteWriter, WhatItWritesReadsBackInOrder) {
  innkeep::byte_writer w;
  w.u8(0xA1);
  w.u16(0xB2C3);
  w.u32(0xD4E5F607);
  w.u64(0x0102030405060708);
  w.utf16(u"Hé");
  const uint8_t tail[] = {9, 8, 7};
  w.raw(tail);
  EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{0xA1, 0xC3, 0xB2, 0x07, 0xF6, 0xE5, 0xD4, 8, 7, 6, 5,
                                             4,    3,    2,    1,    'H',  0,    0xE9, 0, 9, 8, 7}))
      << "little-endian, code units as they lie";

  reader r(w.bytes().data(), w.size());
  EXPECT_EQ(r.u8("byte"), 0xA1);
  EXPECT_EQ(r.u16("word"), 0xB2C3);
  EXPECT_EQ(r.u32("dword"), 0xD4E5F607u);
  // The eight-byte value is read as two halves: little-endian order puts the low one, 0x05060708,
  // first.
  EXPECT_EQ(r.u32("low"), 0x05060708u);
  EXPECT_EQ(r.u32("high"), 0x01020304u);
  EXPECT_EQ(r.u16("H"), u'H');
  EXPECT_EQ(r.u16("é"), u'é');
  EXPECT_EQ(r.bytes(3, "tail").size(), 3u);
  EXPECT_EQ(r.at(), r.size());
}

TEST(ByteWriter, AlignmentCountsFromTheOrigin) {
  const struct {
    size_t before_origin, after_origin, n, size;
  } cases[] = {
      {0, 1, 4, 4}, {0, 4, 4, 4}, {0, 5, 8, 8}, {0, 0, 8, 0},   // from the start
      {3, 1, 4, 7}, {3, 4, 4, 7}, {3, 0, 4, 3}, {5, 3, 8, 13},  // from a body that starts at 3 or 5
      {6, 1, 2, 8}, {6, 2, 1, 8},
  };
  for (const auto& c : cases) {
    innkeep::byte_writer w;
    for (size_t i = 0; i < c.before_origin; ++i) w.u8(0xFF);
    w.set_origin();
    EXPECT_EQ(w.origin(), c.before_origin);
    for (size_t i = 0; i < c.after_origin; ++i) w.u8(0xFF);
    // Origin 3 and one byte after it make size 4, already a multiple of 4. Padding counts from the
    // origin, so 1 grows to 4 and the size becomes 7.
    w.align(c.n);
    EXPECT_EQ(w.size(), c.size) << c.after_origin << " bytes after an origin at " << c.before_origin << ", aligned to "
                                << c.n;
    for (size_t i = c.before_origin + c.after_origin; i < w.size(); ++i)
      EXPECT_EQ(w.bytes()[i], 0) << "padding at " << i;
  }
}

TEST(ByteWriter, ValuesSetLaterLandWhereTheyWereWrittenAndNowherePastTheEnd) {
  innkeep::byte_writer w;
  w.u32(0);
  w.u16(0);
  w.u32_at(0, 0x11223344);
  w.u16_at(4, 0x5566);
  EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x66, 0x55}));
  // Four bytes at offset 3 would end at 7, one past the six written.
  EXPECT_THROW(w.u32_at(3, 1), std::out_of_range);
  EXPECT_THROW(w.u16_at(5, 1), std::out_of_range);
  // SIZE_MAX + 2 wraps round to 1, so a bounds check that adds before comparing would accept this
  // offset.
  EXPECT_THROW(w.u16_at(SIZE_MAX, 1), std::out_of_range);
  EXPECT_EQ(w.size(), 6u) << "a refused set writes nothing";
}

}  // namespace
