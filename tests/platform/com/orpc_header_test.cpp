/*
 * Checks the headers that go in front of an ORPC call's arguments, with their extensions. One
 * header is compared with bytes written out by hand, behind a few foreign bytes, to pin down both
 * the layout and the point from which alignment counts. Others go through a round trip, and
 * damaged ones must fail with the right code and reason. The encoder is held to bounds on the
 * number and size of extensions as well.
 */
#include "orpc_header.h"

#include <gtest/gtest.h>

#include <vector>

#include "wire_test_bytes.h"

namespace {

using namespace innkeep::com;
using wire_test::decode_error;
using wire_test::hex;
using wire_test::join;

constexpr GUID kCausality = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
constexpr GUID kActivity = {0xA1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr GUID kTransaction = {0xA2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x02}};

const orpc_this kThis = {5, 7, 1, 0, kCausality, {{kActivity, {1, 2, 3}}, {kTransaction, {}}}};

TEST(OrpcHeader, ThisLiesAsLaidOutAndAlignsFromTheBodysStart) {
  innkeep::byte_writer w;
  w.raw(hex("aa bb cc"));  // what comes before the body
  // Padding counts from here. The first extension's data ends 59 bytes into the body, so one zero
  // byte leads to 60; counted from the packet's start it would end at 62 and need two.
  w.set_origin();
  encode_orpc_this(w, kThis);
  w.raw(hex("5a"));  // the arguments
  EXPECT_EQ(w.bytes(), join({hex("aabbcc 0500 0700 01000000 00000000 44332211 6655 8877 99aabbccddeeff00"),
                             hex("00000200 02000000"), hex("a1000000 0000 0000 0000000000000001 03000000 010203"),
                             hex("00"), hex("a2000000 0000 0000 0000000000000002 00000000"), hex("5a")}))
      << "the second extension is aligned to 4 from the body's start, not from the packet's";

  // Skips the same 3 bytes, so that the decoder's offset 0 is the origin the encoder aligned to.
  std::span<const uint8_t> body(w.bytes().data() + 3, w.size() - 3);
  auto decoded = decode_orpc_this(body);
  EXPECT_EQ(decoded.header, kThis);
  EXPECT_EQ(decoded.size, body.size() - 1) << "the arguments start after the header";
}

TEST(OrpcHeader, ThatAndHeadersWithoutExtensionsComeBack) {
  const orpc_this plain = {5, 9, 0, 0, kCausality, {}};
  const orpc_that that = {2, {{kActivity, std::vector<uint8_t>(5, 7)}}};
  const orpc_that empty = {};
  innkeep::byte_writer w;
  encode_orpc_this(w, plain);
  EXPECT_EQ(w.size(), 32u) << "a null extension pointer is 4 zero bytes";
  EXPECT_EQ(decode_orpc_this(w.bytes()).header, plain) << "a later minor version is taken";
  for (const auto& h : {that, empty}) {
    innkeep::byte_writer t;
    encode_orpc_that(t, h);
    auto decoded = decode_orpc_that(t.bytes());
    EXPECT_EQ(decoded.header, h);
    EXPECT_EQ(decoded.size, t.size());
  }
}

TEST(OrpcHeader, DamagedHeadersAreRefusedWithTheReason) {
  // The 28 bytes before the extensions pointer, all acceptable, so a case built on them fails at
  // what it appends: the pointer at 28, the count at 32 or the first extension at 36.
  const auto head = hex("0500 0700 00000000 00000000 00000000000000000000000000000000");
  // An extension's 16-byte id alone; the cases append its size and data.
  const auto extension = hex("a1000000 0000 0000 0000000000000001");
  // Bytes that end too early or a wrong version give RPC_E_INVALID_HEADER, a count or size over
  // its bound RPC_E_INVALID_EXTENSION. The bound has to be checked before the promised bytes are
  // looked for: the count of 17 comes with no extension behind it and must still give the second
  // code.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    HRESULT code;
    std::string reason;
  } cases[] = {
      {"empty", {}, RPC_E_INVALID_HEADER, "major version at offset 0 runs past the body's 0 bytes"},
      {"version 6", hex("0600 0000"), RPC_E_INVALID_HEADER, "version 6.0 where 5.x was expected"},
      {"causality cut", hex("0500 0700 00000000 00000000 0011"), RPC_E_INVALID_HEADER, "causality id at offset 12"},
      {"no pointer", head, RPC_E_INVALID_HEADER, "extensions pointer at offset 28 runs past"},
      {"no count", join({head, hex("00000200")}), RPC_E_INVALID_HEADER, "extension count at offset 32"},
      {"count past the extensions", join({head, hex("00000200 02000000"), extension, hex("00000000")}),
       RPC_E_INVALID_HEADER, "extension id at offset 56 runs past"},
      {"size past the data", join({head, hex("00000200 01000000"), extension, hex("04000000 010203")}),
       RPC_E_INVALID_HEADER, "extension data at offset 56 runs past"},
      {"too many", join({head, hex("00000200 11000000")}), RPC_E_INVALID_EXTENSION, "17 extensions"},
      {"too large", join({head, hex("00000200 01000000"), extension, hex("01000100")}), RPC_E_INVALID_EXTENSION,
       "an extension of 65537 bytes"},
      {"huge count", join({head, hex("00000200 ffffffff")}), RPC_E_INVALID_EXTENSION, "4294967295 extensions"},
  };
  for (const auto& c : cases) {
    auto e = decode_error([&] { decode_orpc_this(c.bytes); });
    ASSERT_TRUE(e.has_value()) << c.name << ": decoded";
    EXPECT_EQ(e->code(), c.code) << c.name;
    EXPECT_NE(std::string(e->what()).find(c.reason), std::string::npos) << c.name << ": " << e->what();
  }
  // The flags and a non-null pointer fill all 8 bytes, so the count would have to start where the
  // input ends.
  EXPECT_TRUE(decode_error([] { decode_orpc_that(hex("00000000 00000200")); }).has_value()) << "a that without count";
}

TEST(OrpcHeader, AnEncoderRefusesExtensionsPastTheBounds) {
  innkeep::byte_writer w;
  // This count and the size below are exactly one past their bounds, so a comparison that is off
  // by one shows.
  orpc_that many{0, std::vector<orpc_extension>(orpc_max_extensions + 1)};
  EXPECT_THROW(encode_orpc_that(w, many), innkeep::Failure);
  orpc_that large{0, {{kActivity, std::vector<uint8_t>(orpc_max_extension_size + 1)}}};
  EXPECT_THROW(encode_orpc_that(w, large), innkeep::Failure);
}

}  // namespace
