/*
 * Holds the BSTR wire form to exact bytes and to a lossless round trip. `make` allocates a string,
 * `written` encodes it behind a chosen number of leading bytes so that alignment shows, and `read`
 * decodes it into an owner that frees it. The tests fix the layout, compare its size with
 * `bstr_wire_end`, and feed in damaged bytes, whose refusal must name the reason. Null and empty
 * stay distinct: a null BSTR takes four bytes, an empty one sixteen.
 */
#include <innkeep/internal/bstr_wire.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <innkeep/bstr.h>

#include "../com/wire_test_bytes.h"

namespace {

using namespace innkeep::rpc;
using wire_test::decode_error;
using wire_test::hex;
using wire_test::join;

// A BSTR's pointer stands past its length prefix, so it must go back through SysFreeString, not
// `delete`.
struct bstr_free {
  void operator()(OLECHAR* s) const { SysFreeString(s); }
};
using bstr_ptr = std::unique_ptr<OLECHAR, bstr_free>;

bstr_ptr make(std::u16string_view text) {
  return bstr_ptr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

// The `before` filler bytes push the value off alignment, and 0xCC tells them from the writer's
// zero padding. Referent ids start afresh on every call, so the expected first id does not depend
// on earlier writes.
std::vector<uint8_t> written(BSTR value, size_t before = 0) {
  innkeep::byte_writer w;
  w.raw(std::vector<uint8_t>(before, 0xCC));
  ndr_referent_ids ids;
  write_bstr_wire(w, value, ids);
  return std::move(w).bytes();
}

bstr_ptr read(const std::vector<uint8_t>& bytes, size_t* end = nullptr) {
  ndr_reader r(bytes);
  bstr_ptr out(read_bstr_wire(r));
  if (end) *end = r.at();
  return out;
}

TEST(BstrWire, ABstrIsAUniquePointerToAConformantStructure) {
  auto text = make(u"Hé");
  EXPECT_EQ(written(text.get(), 1),
            join({hex("cc 000000 00000200"), hex("02000000 04000000 02000000"), hex("4800 e900")}))
      << "aligned to 4, a referent id, conformance 2, flags holding 4 bytes, length 2, the units";
  EXPECT_EQ(written(nullptr, 2), hex("cccc 0000 00000000")) << "a null BSTR is a null pointer";
  EXPECT_EQ(written(make(u"").get()), hex("00000200 00000000 00000000 00000000")) << "an empty one is not";
}

TEST(BstrWire, WhatGoesOutComesBackUnitForUnit) {
  const std::u16string texts[] = {
      u"",
      u"Grand Hôtel de l'Europe",
      std::u16string(u"a\0b\0", 4),
      u"\U0001F6CF \u00DF",
      std::u16string(5000, u'x'),
      std::u16string(1, u'\xD800'),  // a lone surrogate is a unit like another
  };
  for (const auto& t : texts) {
    auto in = make(t);
    // Four starts cover every remainder modulo 4. With one byte before it, an empty string is
    // padded to 4 and ends at 20.
    for (size_t before : {0, 1, 2, 3}) {
      auto bytes = written(in.get(), before);
      EXPECT_EQ(bytes.size(), bstr_wire_end(before, in.get())) << "the size agrees with what is written";
      ndr_reader r(bytes);
      r.bytes(before, "before");
      bstr_ptr out(read_bstr_wire(r));
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(std::u16string(out.get(), SysStringLen(out.get())), t);
      EXPECT_EQ(r.at(), bytes.size());
    }
  }
  size_t end = 0;
  EXPECT_EQ(read(written(nullptr), &end), nullptr);
  EXPECT_EQ(end, 4u);
  // 5 rounds up to 8, and the null pointer's four bytes end at 12.
  EXPECT_EQ(bstr_wire_end(5, nullptr), 12u);
}

TEST(BstrWire, AnOddByteLengthComesBack) {
  // Three bytes need two units: the flags keep 3, conformance and length say 2, and a zero byte
  // fills the last unit.
  bstr_ptr odd(SysAllocStringByteLen("abc", 3));
  auto bytes = written(odd.get());
  EXPECT_EQ(bytes, hex("00000200 02000000 03000000 02000000 61626300"));
  auto out = read(bytes);
  EXPECT_EQ(SysStringByteLen(out.get()), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.get()), 3), "abc");
}

TEST(BstrWire, DamagedBstrsAreRefusedWithTheReason) {
  // Each reason is looked for inside the message. In the huge length, 0x7FFFFFFF units do make
  // 0xFFFFFFFE bytes, so the fields agree and only the missing text refuses it.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string reason;
  } cases[] = {
      {"empty", {}, "BSTR pointer at offset 0 runs past the buffer's 0 bytes"},
      {"no structure", hex("00000200"), "BSTR conformance at offset 4 runs past"},
      {"no length", hex("00000200 01000000 02000000"), "BSTR length at offset 12 runs past"},
      {"length unlike conformance", hex("00000200 02000000 02000000 01000000 4100"),
       "a BSTR of 1 units in a structure of 2"},
      {"text cut", hex("00000200 02000000 04000000 02000000 4100"), "BSTR text at offset 16 runs past"},
      {"huge length", hex("00000200 ffffff7f feffffff ffffff7f"), "BSTR text at offset 16 runs past"},
      {"flags past the units", hex("00000200 01000000 03000000 01000000 4100"),
       "a BSTR of 1 units that says it holds 3 bytes"},
      {"flags short of the units", hex("00000200 02000000 02000000 02000000 41004200"),
       "a BSTR of 2 units that says it holds 2 bytes"},
      {"odd length of nothing", hex("00000200 00000000 ffffffff 00000000"), "a BSTR of 0 units"},
  };
  for (const auto& c : cases) {
    auto e = decode_error([&] { read(c.bytes); });
    ASSERT_TRUE(e.has_value()) << c.name << ": decoded";
    EXPECT_EQ(e->code(), RPC_X_BAD_STUB_DATA) << c.name;
    EXPECT_NE(std::string(e->what()).find(c.reason), std::string::npos) << c.name << ": " << e->what();
  }
}

TEST(BstrWire, ReferentIdsAreDistinctAndNeverNull) {
  innkeep::byte_writer w;
  ndr_referent_ids ids;
  auto a = make(u"a");
  write_bstr_wire(w, a.get(), ids);
  write_bstr_wire(w, a.get(), ids);
  innkeep::byte_reader<ndr_fault> r(w.bytes());
  uint32_t first = r.u32("first");
  // After the first id come three counts and one unit, 14 bytes in all, ending at 18; alignment
  // then skips to the second id at 20.
  r.bytes(14, "rest");
  r.align(4);
  uint32_t second = r.u32("second");
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
}

}  // namespace
