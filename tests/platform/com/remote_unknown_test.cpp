/*
 * Checks the remote unknown's encoders and decoders against bytes written out by hand, and then
 * that damaged bytes are refused. The round-trip tests encode a value behind a four-byte header,
 * compare the bytes or their size where the layout matters, and decode from offset 4 to get the
 * same value back. The damaged bodies come from the same helpers with bytes removed or
 * overwritten, or from short hex strings, and run as one parameterized test that expects
 * RPC_X_BAD_STUB_DATA from each.
 */
#include "remote_unknown.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "wire_test_bytes.h"

namespace {

using namespace innkeep::com;
using wire_test::decode_error;
using wire_test::hex;
using wire_test::join;

// The bytes differ from one another so that byte order shows: the first field, 0x11223344, appears
// as 44332211 in the expected bytes, while the last eight keep their order.
constexpr GUID kIpid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
constexpr GUID kOther = {0xA1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x01}};

// Arguments written after 4 bytes of a header, so that alignment from the body's start shows.
template <class Write>
std::vector<uint8_t> after_header(Write write) {
  innkeep::byte_writer w;
  // The filler makes every body start at offset 4, which is why the decoders below are given 4.
  // Alignment counted from the arguments instead of the body would put padding in other places.
  w.u32(0xEEEEEEEE);
  write(w);
  return w.bytes();
}

TEST(RemoteUnknown, QueryInterfaceLiesAsLaidOutAndComesBack) {
  const rem_query_interface_args args{kIpid, 5, {kOther, kIpid}};
  auto bytes = after_header([&](auto& w) { encode_rem_query_interface(w, args); });
  EXPECT_EQ(bytes, join({hex("eeeeeeee 44332211 6655 8877 99aabbccddeeff00 05000000 0200 0000 02000000"),
                         hex("a1000000 0000 0000 0000000000000001 44332211 6655 8877 99aabbccddeeff00")}));
  EXPECT_EQ(decode_rem_query_interface(bytes, 4), args);

  // One success and one failure in the same reply, so a failed entry must keep its full 48 bytes
  // beside a successful one. The call's own HRESULT comes after both results, for 116 bytes in
  // all.
  const rem_reply<rem_query_interface_result> reply{{{S_OK, {0, 5, 0x0102030405060708, 42, kIpid}},
                                                     {E_NOINTERFACE, {}}},
                                                    S_OK};
  auto answer = after_header([&](auto& w) { encode_rem_query_interface_reply(w, reply); });
  // header 4, pointer 4, count 4, then 4 bytes of padding: the results align to 8 from the body's start
  EXPECT_EQ(answer.size(), 4 + 4 + 4 + 4 + 2 * 48 + 4u);
  EXPECT_EQ(decode_rem_query_interface_reply(answer, 4), reply);
  const rem_reply<rem_query_interface_result> failed{{}, E_INVALIDARG};
  EXPECT_EQ(
      decode_rem_query_interface_reply(after_header([&](auto& w) { encode_rem_query_interface_reply(w, failed); }), 4),
      failed);
}

TEST(RemoteUnknown, ReferenceCountsAndTheirResultsComeBack) {
  const std::vector<rem_interface_ref> refs{{kIpid, 3, 0}, {kOther, 1, 2}};
  auto bytes = after_header([&](auto& w) { encode_rem_refs(w, refs); });
  // The 16-bit count of 2 is followed by two bytes of padding and then by the array's 32-bit
  // conformance, which repeats the 2.
  EXPECT_EQ(bytes,
            join({hex("eeeeeeee 0200 0000 02000000"), hex("44332211 6655 8877 99aabbccddeeff00 03000000 00000000"),
                  hex("a1000000 0000 0000 0000000000000001 01000000 02000000")}));
  EXPECT_EQ(decode_rem_refs(bytes, 4), refs);

  const rem_reply<HRESULT> added{{S_OK, CO_E_OBJNOTCONNECTED}, S_OK};
  EXPECT_EQ(decode_rem_results_reply(after_header([&](auto& w) { encode_rem_results_reply(w, added, true); }), 4, true),
            added);
  // Without results only the HRESULT remains, with no count before it. The decoder cannot tell the
  // two forms apart from the bytes, so it must be passed the same flag as the encoder.
  const rem_reply<HRESULT> released{{}, RPC_E_DISCONNECTED};
  auto bare = after_header([&](auto& w) { encode_rem_results_reply(w, released, false); });
  EXPECT_EQ(bare, hex("eeeeeeee 08010180"));
  EXPECT_EQ(decode_rem_results_reply(bare, 4, false), released);
}

// The name becomes part of the generated test's name, so it must be unique and hold only letters,
// digits and underscores.
struct Damaged {
  const char* name;
  std::function<void()> decode;
};

class RemoteUnknownDamaged : public ::testing::TestWithParam<Damaged> {};

TEST_P(RemoteUnknownDamaged, IsRefusedAsBadStubData) {
  auto error = decode_error(GetParam().decode);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), RPC_X_BAD_STUB_DATA) << error->what();
}

std::vector<uint8_t> query_bytes() {
  return after_header([](auto& w) { encode_rem_query_interface(w, {kIpid, 1, {kOther}}); });
}
std::vector<uint8_t> cut(std::vector<uint8_t> bytes) {
  bytes.pop_back();
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, RemoteUnknownDamaged,
    ::testing::Values(
        Damaged{"query_cut", [] { decode_rem_query_interface(cut(query_bytes()), 4); }},
        Damaged{"query_header_past_body", [] { decode_rem_query_interface(hex("0000"), 4); }},
        Damaged{"query_counts_differ",
                [] {
                  auto bytes = query_bytes();
                  // Past the header, the 16-byte IPID and the 4-byte reference count, the count
                  // lies at 24. Its two bytes and two of padding put the conformance at 28.
                  bytes[4 + 16 + 4 + 4] = 2;  // the conformance says 2 where the count says 1
                  decode_rem_query_interface(bytes, 4);
                }},
        Damaged{"query_count_past_bytes",
                [] {
                  auto bytes = query_bytes();
                  // Both counts become 255, so they agree and only the missing bytes can cause the
                  // refusal: one 16-byte IID is present where 255 are announced.
                  bytes[4 + 16 + 4] = 0xFF;
                  bytes[4 + 16 + 4 + 4] = 0xFF;
                  decode_rem_query_interface(bytes, 4);
                }},
        Damaged{"reply_without_results_behind_pointer",
                [] { decode_rem_query_interface_reply(hex("00000200 00000000 00000000"), 0); }},
        Damaged{"reply_cut",
                [] {
                  decode_rem_query_interface_reply(
                      cut(after_header([](auto& w) {
                        encode_rem_query_interface_reply(w, {{{S_OK, {0, 1, 2, 3, kIpid}}}, S_OK});
                      })),
                      4);
                }},
        Damaged{"refs_cut",
                [] {
                  decode_rem_refs(cut(after_header([](auto& w) { encode_rem_refs(w, {{kIpid, 1, 0}}); })), 4);
                }},
        Damaged{"results_past_bytes", [] { decode_rem_results_reply(hex("ffff0000 00000000"), 0, true); }},
        Damaged{"results_without_hresult", [] { decode_rem_results_reply(hex("00000000"), 0, true); }}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
