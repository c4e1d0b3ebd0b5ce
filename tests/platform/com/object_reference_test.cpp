/*
 * Checks the object-reference encoder and decoder against bytes written out by hand and against
 * each other. One fixed reference is compared byte for byte, so that a mistake made alike in both
 * directions still shows; others go through a round trip. Values that could not be read back must
 * make the encoder throw, and damaged bytes must make the decoder fail with RPC_E_INVALID_OBJREF
 * and a message naming the place. The damaged string arrays follow the same 64-byte head as the
 * fixed reference.
 */
#include "object_reference.h"

#include <gtest/gtest.h>

#include <vector>

#include "wire_test_bytes.h"

namespace {

using namespace innkeep::com;
using wire_test::decode_error;
using wire_test::hex;
using wire_test::join;

constexpr IID kIDispatch = {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// No two bytes are alike, so a wrong byte order shows: the first three fields are written
// little-endian, 0x01020304 as 04 03 02 01, and the last eight bytes in the order given here.
constexpr GUID kIpid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

const object_reference kReference = {
    kIDispatch, standard_reference{0, 5, 0x1122334455667788, 0x99, kIpid, {{{tower_unix_socket, u"/r/x"}}, {}}}};

// The interface and standard part of kReference, before its string array.
const auto kHead =
    join({hex("4d454f57 01000000 00040200 0000 0000 c000000000000046"),
          hex("00000000 05000000 8877665544332211 9900000000000000"), hex("04030201 0605 0807 090a0b0c0d0e0f10")});

// The security offset is 7 because one tower unit, the four units of /r/x, their terminator and
// the list's closing 0 come first; the empty security list adds another 0, which makes 8. The
// count and the offset are not counted themselves.
TEST(ObjectReference, AStandardReferenceLiesAsLaidOut) {
  auto bytes = encode_object_reference(kReference);
  EXPECT_EQ(bytes, join({kHead, hex("0800 0700"), hex("0001 2f00 7200 2f00 7800 0000 0000"), hex("0000")}))
      << "8 units, security from unit 7: the tower and its address, the list's end, then no security";
  auto decoded = decode_object_reference(bytes);
  EXPECT_EQ(decoded.reference, kReference);
  EXPECT_EQ(decoded.size, bytes.size());
}

// Covers empty lists, several bindings, text beyond ASCII (U+1F6CF takes two UTF-16 units, so
// lengths must count units) and custom data with a 0 inside, which only its size can delimit.
TEST(ObjectReference, ReferencesComeBackAsTheyWent) {
  const object_reference references[] = {
      kReference,
      {kIDispatch, standard_reference{1, 0, 0, 0, {}, {}}},
      {kIDispatch, standard_reference{0,
                                      1,
                                      2,
                                      3,
                                      kIpid,
                                      {{{tower_unix_socket, u"/tmp/innkeep/run/exporter-7"},
                                        {0x07, u"127.0.0.1[135]"},
                                        {tower_unix_socket, u"/tmp/r\u00e9sum\u00e9/\U0001F6CF"}},
                                       {{0x0A, 0xFFFF, u""}, {0x10, 0, u"principal"}}}}},
      {kIDispatch, custom_reference{kIpid, {1, 2, 3, 0, 4}}},
      {kIDispatch, custom_reference{kIpid, {}}},
  };
  for (const auto& r : references) {
    auto bytes = encode_object_reference(r);
    // With two foreign bytes behind the reference, a decoder that reported the whole input as its
    // size would be off by two.
    auto stream = join({bytes, hex("ee ff")});
    auto decoded = decode_object_reference(stream);
    EXPECT_EQ(decoded.reference, r);
    EXPECT_EQ(decoded.size, bytes.size()) << "what follows the reference is left alone";
  }
}

TEST(ObjectReference, AnEncoderRefusesWhatCouldNotBeReadBack) {
  // A binding that starts with 0 would read as the end of its list, a 0 inside a text as the end
  // of that text, and 70000 units do not fit the 16-bit entry count. The explicit length 4 keeps
  // the x behind the embedded 0.
  const dual_string_array wrong[] = {
      {{{0, u"/r"}}, {}},
      {{{tower_unix_socket, std::u16string(u"/r\0x", 4)}}, {}},
      {{}, {{0, 0, u"p"}}},
      {{{tower_unix_socket, std::u16string(70000, u'a')}}, {}},
  };
  for (const auto& a : wrong)
    EXPECT_THROW(encode_object_reference({kIDispatch, standard_reference{0, 0, 0, 0, {}, a}}), innkeep::Failure);
}

// kHead followed by a string array of these units (count and offset as given).
std::vector<uint8_t> with_array(const std::string& array) { return join({kHead, hex(array)}); }

TEST(ObjectReference, DamagedReferencesAreRefusedWithTheReason) {
  auto whole = encode_object_reference(kReference);
  // The units before the security offset are the string bindings, and their end must lie among
  // them. In "bindings not ended" the offset is 3: the tower, the slash and its terminator fill
  // units 0 to 2, and the 0 in unit 3 already belongs to the security list. "count past the end"
  // promises 16 bytes from offset 68 and has 15.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string reason;
  } cases[] = {
      {"empty", {}, "signature at offset 0 runs past its 0 bytes"},
      {"wrong signature", hex("4d454f58 01000000"), "signature 0x584F454D where 0x574F454D (MEOW) was expected"},
      {"no flags", hex("4d454f57"), "flags at offset 4 runs past"},
      {"interface cut", hex("4d454f57 01000000 0004"), "interface id at offset 8 runs past"},
      {"no form", join({hex("4d454f57 00000000"), std::vector<uint8_t>(16)}), "flags 0x0 name no form"},
      {"two forms", join({hex("4d454f57 05000000"), std::vector<uint8_t>(16)}), "flags 0x5 name no form"},
      {"handler", join({hex("4d454f57 02000000"), std::vector<uint8_t>(16)}), "a handler reference"},
      {"extended", join({hex("4d454f57 08000000"), std::vector<uint8_t>(16)}), "an extended reference"},
      {"standard cut", std::vector<uint8_t>(kHead.begin(), kHead.end() - 1), "interface pointer id at offset 48"},
      {"no string array", kHead, "string array entry count at offset 64 runs past"},
      {"count past the end", std::vector<uint8_t>(whole.begin(), whole.end() - 1), "string array at offset 68"},
      {"security offset past the count", with_array("0200 0300 0000 0000"), "security offset 3 past the entry count 2"},
      {"nothing in the array", with_array("0000 0000"), "string bindings are not ended by a 0"},
      {"no security list", with_array("0100 0100 0000"), "security bindings are not ended by a 0"},
      {"unterminated address", with_array("0400 0300 0001 2f00 7200 0000"), "a text of the string bindings"},
      {"address over the offset", with_array("0500 0300 0001 2f00 7200 0000 0000"), "a text of the string bindings"},
      {"bindings not ended", with_array("0400 0300 0001 2f00 0000 0000"), "string bindings are not ended"},
      {"units after the end", with_array("0400 0300 0000 0700 0000 0000"), "units after the end of the string"},
      {"security cut", with_array("0300 0100 0000 0a00 0000"), "a text of the security bindings"},
      {"security entry cut", with_array("0200 0100 0000 0a00"), "an entry of the security bindings runs past"},
      {"custom data past the end",
       join({hex("4d454f57 04000000"), std::vector<uint8_t>(32), hex("00000000 05000000 01020304")}),
       "custom data at offset 48 runs past"},
      {"custom data huge", join({hex("4d454f57 04000000"), std::vector<uint8_t>(32), hex("00000000 ffffffff")}),
       "custom data at offset 48 runs past"},
  };
  for (const auto& c : cases) {
    auto e = decode_error([&] { decode_object_reference(c.bytes); });
    // Leaves the test at the first case that decodes, since the checks below read the error.
    ASSERT_TRUE(e.has_value()) << c.name << ": decoded";
    EXPECT_EQ(e->code(), RPC_E_INVALID_OBJREF) << c.name;
    EXPECT_NE(std::string(e->what()).find(c.reason), std::string::npos) << c.name << ": " << e->what();
  }
}

}  // namespace
