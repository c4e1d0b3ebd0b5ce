/*
 * Pins the byte form of IClassFactory's two calls and their replies. Each well-formed value is
 * encoded through written, compared with literal bytes and decoded back, so a mistake made alike
 * in encoder and decoder still shows. The damaged bodies then go to the decoders alone, and each
 * must end in an error whose code is RPC_X_BAD_STUB_DATA.
 */
#include "class_factory_calls.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "wire_test_bytes.h"

namespace {

using namespace innkeep::com;
using wire_test::decode_error;
using wire_test::hex;
using wire_test::join;

// No byte value repeats, so a swapped or misplaced byte changes the encoding. The first three
// fields travel little-endian (0x11223344 as 44 33 22 11), the last eight bytes in order.
constexpr IID kIid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};

template <class Write>
std::vector<uint8_t> written(Write write) {
  innkeep::byte_writer w;
  write(w);
  return w.bytes();
}

TEST(ClassFactoryCalls, CreateInstanceSendsTheInterfaceAndAnswersAReferenceOrNone) {
  auto request = written([](auto& w) { encode_create_instance(w, kIid); });
  EXPECT_EQ(request, hex("44332211 6655 8877 99aabbccddeeff00"));
  EXPECT_EQ(decode_create_instance(request), kIid);

  // Five bytes force padding: three 4-byte fields and the data make 17, so three zero bytes bring
  // the HRESULT to offset 20.
  const create_instance_reply made{{0x4D, 0x45, 0x4F, 0x57, 0x01}, S_OK};
  auto answer = written([&](auto& w) { encode_create_instance_reply(w, made); });
  // referent, conformance, size, the five bytes, padding to 4, the HRESULT
  EXPECT_EQ(answer, join({hex("00000200 05000000 05000000 4d454f5701 000000"), hex("00000000")}));
  EXPECT_EQ(decode_create_instance_reply(answer), made);

  const create_instance_reply refused{{}, CLASS_E_NOAGGREGATION};
  // Without a reference the body is a zero referent and the HRESULT, 0x80040110 sent as 10 01 04
  // 80, with no sizes or data between.
  auto none = written([&](auto& w) { encode_create_instance_reply(w, refused); });
  EXPECT_EQ(none, hex("00000000 10010480"));
  EXPECT_EQ(decode_create_instance_reply(none), refused);
}

TEST(ClassFactoryCalls, LockServerSendsItsFlagAndAnswersItsResult) {
  for (bool lock : {true, false}) {
    auto request = written([&](auto& w) { encode_lock_server(w, lock); });
    EXPECT_EQ(request, hex(lock ? "01000000" : "00000000"));
    EXPECT_EQ(decode_lock_server(request), lock);
  }
  EXPECT_TRUE(decode_lock_server(hex("02000000"))) << "any TRUE locks";
  auto answer = written([](auto& w) { encode_lock_server_reply(w, {E_FAIL}); });
  EXPECT_EQ(answer, hex("05400080"));
  EXPECT_EQ(decode_lock_server_reply(answer).result, E_FAIL);
}

// The name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores.
struct Damaged {
  const char* name;
  std::function<void()> decode;
};

class ClassFactoryCallsDamaged : public ::testing::TestWithParam<Damaged> {};

TEST_P(ClassFactoryCallsDamaged, IsRefusedAsBadStubData) {
  auto error = decode_error(GetParam().decode);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), RPC_X_BAD_STUB_DATA) << error->what();
}

// Most bodies stop early: create_cut has 15 of an IID's 16 bytes, lock_empty three of the flag's
// four. The others contradict themselves: reply_sizes_differ gives 5 and then 4 for one length,
// reply_empty_reference has a nonzero referent with no data, and reply_reference_past_bytes claims
// 0xffffffff bytes where four follow.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ClassFactoryCallsDamaged,
    ::testing::Values(
        Damaged{"create_cut", [] { decode_create_instance(hex("44332211 6655 8877 99aabbccddeeff")); }},
        Damaged{"reply_empty", [] { decode_create_instance_reply({}); }},
        Damaged{"reply_without_hresult", [] { decode_create_instance_reply(hex("00000000")); }},
        Damaged{"reply_sizes_differ",
                [] { decode_create_instance_reply(hex("00000200 05000000 04000000 4d454f57 00000000")); }},
        Damaged{"reply_empty_reference", [] { decode_create_instance_reply(hex("00000200 00000000 00000000 00000000")); }},
        Damaged{"reply_reference_past_bytes",
                [] { decode_create_instance_reply(hex("00000200 ffffffff ffffffff 4d454f57")); }},
        Damaged{"reply_cut_before_hresult",
                [] { decode_create_instance_reply(hex("00000200 01000000 01000000 4d 000000")); }},
        Damaged{"lock_empty", [] { decode_lock_server(hex("010000")); }},
        Damaged{"lock_reply_empty", [] { decode_lock_server_reply({}); }}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
