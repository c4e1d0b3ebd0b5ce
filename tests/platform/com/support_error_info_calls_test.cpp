/*
 * Fixes the stub bytes of ISupportErrorInfo's one question and its reply, using hex written by
 * hand next to round trips. A second, parameterized suite runs the decoders on empty and cut
 * bodies, which must give one error code.
 */
#include "support_error_info_calls.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "wire_test_bytes.h"

namespace {

using namespace innkeep::com;
using wire_test::decode_error;
using wire_test::hex;

// All sixteen bytes differ, so a swapped or misplaced byte shows in the comparison.
constexpr IID kIid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};

TEST(SupportErrorInfoCalls, TheQuestionSendsTheInterfaceAndTheReplyIsItsAnswer) {
  innkeep::byte_writer request;
  request.u8(0x7F);  // something before it: the interface id starts aligned
  encode_interface_supports_error_info(request, kIid);
  // The id aligns to 4: after the byte at 0 come three zero bytes, and the id fills offsets 4 to
  // 19.
  EXPECT_EQ(request.bytes(), hex("7f000000 44332211 6655 8877 99aabbccddeeff00"));
  EXPECT_EQ(decode_interface_supports_error_info(hex("44332211 6655 8877 99aabbccddeeff00")), kIid);

  for (HRESULT answer : {S_OK, S_FALSE, E_NOINTERFACE}) {
    innkeep::byte_writer reply;
    encode_interface_supports_error_info_reply(reply, answer);
    EXPECT_EQ(reply.size(), 4u);
    EXPECT_EQ(decode_interface_supports_error_info_reply(reply.bytes()), answer);
  }
  // A round trip alone would accept either byte order; these fixed bytes require little-endian.
  EXPECT_EQ(decode_interface_supports_error_info_reply(hex("01000000")), S_FALSE);
}

struct Damaged {
  const char* name;
  std::function<void()> decode;
};

class SupportErrorInfoCallsDamaged : public ::testing::TestWithParam<Damaged> {};

TEST_P(SupportErrorInfoCallsDamaged, IsRefusedAsBadStubData) {
  auto error = decode_error(GetParam().decode);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), RPC_X_BAD_STUB_DATA) << error->what();
}

// The cut bodies are one byte short, 15 of 16 and 3 of 4. The last lambda turns each name into
// part of the test's name, so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Bodies, SupportErrorInfoCallsDamaged,
    ::testing::Values(Damaged{"question_empty", [] { decode_interface_supports_error_info({}); }},
                      Damaged{"question_cut",
                              [] { decode_interface_supports_error_info(hex("44332211 6655 8877 99aabbccddee")); }},
                      Damaged{"reply_empty", [] { decode_interface_supports_error_info_reply({}); }},
                      Damaged{"reply_cut", [] { decode_interface_supports_error_info_reply(hex("010000")); }}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
