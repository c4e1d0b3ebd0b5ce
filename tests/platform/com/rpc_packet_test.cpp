/*
 * Checks the packet encoder and decoder against bytes written by hand, then against each other,
 * then on input that both must refuse. Damaged packets come mostly from packet(), which fills in
 * the length field so that a case fails for its own damage and not for a wrong size. The stream
 * tests cut encoded responses into chunks, feed them to a PacketReader set up with
 * rpc_packet_format and compare what next() returns. Request and response bodies are views, so the
 * bytes behind a packet must outlive its use.
 */
#include "rpc_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire_test_bytes.h"

namespace {

using namespace innkeep::com;
using wire_test::decode_error;
using wire_test::hex;
using wire_test::join;

// On the wire the first three fields are little-endian and the last eight bytes go as they stand,
// so this id becomes 31010000 0000 0000 c000000000000046.
constexpr GUID kRemUnknown = {0x00000131, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const std::vector<uint8_t> kBody = {0xDE, 0xAD, 0xBE, 0xEF};

TEST(RpcPacket, ARequestLiesAsTheProtocolLaysItOut) {
  rpc_request q{4, 1, 3, kRemUnknown, kBody};
  // The caller sets only the first and last flags, 0x03; the encoder adds the object flag 0x80
  // because q has an object, which gives 0x83. The length is 16 header bytes, 8 fixed request
  // bytes, 16 for the object and 4 of body: 44, or 0x2c.
  auto bytes = encode_rpc_packet({rpc_packet_type::request, rpc_flag::first_fragment | rpc_flag::last_fragment, 7, q});
  EXPECT_EQ(bytes, join({hex("05 00 00 83 10000000 2c00 0000 07000000"), hex("04000000 0100 0300"),
                         hex("31010000 0000 0000 c000000000000046"), kBody}))
      << "version 5.0, request, first|last|object, little-endian, 44 bytes, call 7";

  rpc_packet p = decode_rpc_packet(bytes);
  EXPECT_EQ(p.type, rpc_packet_type::request);
  EXPECT_EQ(p.flags, 0x83);
  EXPECT_EQ(p.call_id, 7u);
  auto& r = std::get<rpc_request>(p.body);
  EXPECT_EQ(r.alloc_hint, 4u);
  EXPECT_EQ(r.context_id, 1);
  EXPECT_EQ(r.method, 3);
  ASSERT_TRUE(r.object.has_value());
  EXPECT_EQ(*r.object, kRemUnknown);
  EXPECT_EQ(r.body.data(), bytes.data() + 40) << "the body is not copied";
  EXPECT_EQ(std::vector<uint8_t>(r.body.begin(), r.body.end()), kBody);
}

TEST(RpcPacket, TheObjectFlagFollowsTheRequestsObject) {
  rpc_request q{0, 0, 5, std::nullopt, kBody};
  auto bytes = encode_rpc_packet({rpc_packet_type::request, 0xFF, 1, q});
  EXPECT_EQ(bytes[3], 0x7F) << "no object: the flag is cleared whatever the caller set";
  EXPECT_EQ(bytes.size(), 16u + 8 + kBody.size());
  // The request is taken by value because the decoded packet is a temporary. Its body still points
  // into bytes, which lives to the end of the test.
  auto r = std::get<rpc_request>(decode_rpc_packet(bytes).body);
  EXPECT_FALSE(r.object.has_value());
  EXPECT_EQ(r.body.size(), kBody.size());
}

TEST(RpcPacket, EveryTypeComesBackAsItWent) {
  rpc_context context{1, {kRemUnknown, 0, 0}, {ndr_syntax}};
  rpc_bind bind{5840, 5840, 0x1234, {context, {2, {kRemUnknown, 1, 2}, {ndr_syntax, ndr_syntax}}}};
  rpc_bind_ack ack{5840, 5840, 0x1234, "/run/innkeep/exporter.7", {{0, 0, ndr_syntax}, {2, 1, {}}}};
  rpc_bind_nak nak{4, {{5, 0}}};
  // Requests are left to the two tests above. Empty bodies stand beside full ones because no
  // contexts, an empty address and an empty response body are legal and must survive too.
  const rpc_packet packets[] = {
      {rpc_packet_type::response, 3, 9, rpc_response{4, 1, 2, kBody}},
      {rpc_packet_type::response, 3, 9, rpc_response{0, 0, 0, {}}},
      {rpc_packet_type::fault, 0x23, 10, rpc_fault{0, 1, 0, RPC_E_DISCONNECTED}},
      {rpc_packet_type::bind, 3, 11, bind},
      {rpc_packet_type::bind, 3, 11, rpc_bind{}},
      {rpc_packet_type::alter_context, 3, 11, bind},
      {rpc_packet_type::bind_ack, 3, 11, ack},
      {rpc_packet_type::bind_ack, 3, 11, rpc_bind_ack{1, 2, 3, "", {}}},
      {rpc_packet_type::alter_context_resp, 3, 11, ack},
      {rpc_packet_type::bind_nak, 3, 11, nak},
      {rpc_packet_type::shutdown, 3, 0, rpc_no_body{}},
      {rpc_packet_type::co_cancel, 3, 12, rpc_no_body{}},
      {rpc_packet_type::orphaned, 3, 12, rpc_no_body{}},
  };
  for (const auto& sent : packets) {
    SCOPED_TRACE("type " + std::to_string(static_cast<int>(sent.type)));
    auto bytes = encode_rpc_packet(sent);
    EXPECT_EQ(bytes[2], static_cast<uint8_t>(sent.type));
    // Bytes 8 and 9 hold the length, low byte first; the shift binds tighter than the or.
    EXPECT_EQ(bytes[8] | bytes[9] << 8, static_cast<int>(bytes.size())) << "the fragment length is the packet's";
    rpc_packet got = decode_rpc_packet(bytes);
    EXPECT_EQ(got.type, sent.type);
    EXPECT_EQ(got.flags, sent.flags);
    EXPECT_EQ(got.call_id, sent.call_id);
    // A mismatch has to end the test here, since the std::get calls below expect the sent body to
    // hold the same alternative and would throw.
    ASSERT_EQ(got.body.index(), sent.body.index());
    if (auto* b = std::get_if<rpc_bind>(&got.body)) {
      EXPECT_EQ(*b, std::get<rpc_bind>(sent.body));
    }
    if (auto* a = std::get_if<rpc_bind_ack>(&got.body)) {
      EXPECT_EQ(*a, std::get<rpc_bind_ack>(sent.body));
    }
    if (auto* n = std::get_if<rpc_bind_nak>(&got.body)) {
      EXPECT_EQ(*n, std::get<rpc_bind_nak>(sent.body));
    }
    if (auto* f = std::get_if<rpc_fault>(&got.body)) {
      EXPECT_EQ(f->status, std::get<rpc_fault>(sent.body).status);
    }
    if (auto* s = std::get_if<rpc_response>(&got.body)) {
      auto& want = std::get<rpc_response>(sent.body);
      EXPECT_EQ(s->cancel_count, want.cancel_count);
      EXPECT_EQ(std::vector<uint8_t>(s->body.begin(), s->body.end()),
                std::vector<uint8_t>(want.body.begin(), want.body.end()));
    }
    // Encoding once more covers the fields not compared above, such as a fault's context id or a
    // response's allocation hint: a value the decoder lost would change the bytes.
    EXPECT_EQ(encode_rpc_packet(got), bytes);
  }
}

TEST(RpcPacket, ABindAckAlignsItsResultsAfterTheAddress) {
  // 16 + 8 + 2 + "ab\0" = 29 bytes: the result list starts at 32.
  auto bytes = encode_rpc_packet({rpc_packet_type::bind_ack, 3, 1, rpc_bind_ack{1, 1, 0, "ab", {{0, 0, ndr_syntax}}}});
  // From 32 on, the count and its padding take 4 bytes and the one result 24: two 16-bit numbers
  // and a 20-byte syntax id, 60 bytes in all.
  EXPECT_EQ(bytes.size(), 32u + 4 + 24);
  // Bytes 26 to 32 are the address with its NUL, three zero bytes of padding and the result count,
  // which is a single byte.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 26, bytes.begin() + 33), hex("616200 000000 01"));
}

TEST(RpcPacket, AnEncoderRefusesWhatNoPeerCouldRead) {
  // In order: a response body under the request type, an address with a NUL inside, 256 contexts
  // where the count field is one byte, and a type number that the decoder refuses as well.
  const rpc_packet wrong[] = {
      {rpc_packet_type::request, 3, 1, rpc_response{}},
      {rpc_packet_type::bind_ack, 3, 1, rpc_bind_ack{0, 0, 0, std::string("a\0b", 3), {}}},
      {rpc_packet_type::bind, 3, 1, rpc_bind{0, 0, 0, std::vector<rpc_context>(256)}},
      {static_cast<rpc_packet_type>(1), 3, 1, rpc_no_body{}},
  };
  for (const auto& p : wrong) EXPECT_THROW(encode_rpc_packet(p), innkeep::Failure);
  // A response has 24 bytes before its body, so this body of 65512 makes 65536 bytes, one more
  // than the 16-bit length field can say. With one byte less the packet is exactly at the limit
  // and must still encode.
  std::vector<uint8_t> large(0xFFFF - 24 + 1);
  EXPECT_THROW(encode_rpc_packet({rpc_packet_type::response, 3, 1, rpc_response{0, 0, 0, large}}), innkeep::Failure)
      << "one byte past a fragment";
  large.pop_back();
  EXPECT_EQ(encode_rpc_packet({rpc_packet_type::response, 3, 1, rpc_response{0, 0, 0, large}}).size(), 0xFFFFu);
}

// A packet with the header's fields as given; the fragment length is the packet's unless set.
std::vector<uint8_t> packet(const std::string& head, const std::vector<uint8_t>& rest, int length = -1) {
  // The head has to be the first 8 bytes of the header. The 8 that follow are a zero length, no
  // authentication and call id 1; the length is then overwritten at bytes 8 and 9, which would be
  // the wrong place after a head of another size.
  auto bytes = join({hex(head), hex("0000 0000 01000000"), rest});
  size_t n = length < 0 ? bytes.size() : static_cast<size_t>(length);
  bytes[8] = static_cast<uint8_t>(n);
  bytes[9] = static_cast<uint8_t>(n >> 8);
  return bytes;
}

TEST(RpcPacket, DamagedPacketsAreRefusedWithTheReason) {
  // Eight zero bytes are a complete request without object or body, so the cases built on it are
  // refused for their header alone.
  const auto request = hex("00000000 0000 0000");
  // Offsets in the reasons count from the start of the packet. In the bind with two transfer
  // syntaxes, 16 header bytes, 8 fixed ones, 4 for the context count and 4 for the context's id
  // and syntax count make 32. The 40 bytes after that hold the interface and the first transfer
  // syntax at 20 each, so the second would start at 72.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string reason;
  } cases[] = {
      {"empty", {}, "version at offset 0 runs past the packet's 0 bytes"},
      {"short header", hex("05 00 00 03 10000000 1800"), "authentication length at offset 10 runs past"},
      {"version 4", packet("04 00 00 03 10000000", request), "version 4.0 where 5.0 was expected"},
      {"minor version 1", packet("05 01 00 03 10000000", request), "version 5.1"},
      {"type 1 (ping)", packet("05 00 01 03 10000000", {}), "unknown packet type 1"},
      {"type 20", packet("05 00 14 03 10000000", {}), "unknown packet type 20"},
      {"big-endian", packet("05 00 00 03 00000000", request), "data representation"},
      {"EBCDIC", packet("05 00 00 03 11000000", request), "data representation"},
      {"VAX floats", packet("05 00 00 03 10010000", request), "data representation"},
      {"length past the bytes", packet("05 00 00 03 10000000", request, 25), "fragment length 25 where 24 bytes"},
      {"length short of the bytes", packet("05 00 00 03 10000000", request, 23), "fragment length 23 where 24"},
      {"length under a header", packet("05 00 11 03 10000000", {}, 15), "shorter than the header"},
      {"authentication", join({hex("05 00 11 03 10000000 1000 0800 01000000")}), "authentication length 8"},
      {"request cut", packet("05 00 00 03 10000000", hex("00000000 0000")), "method number at offset 22 runs past"},
      {"object cut", packet("05 00 00 83 10000000", hex("00000000 0000 0000 3101")), "object at offset 24 runs past"},
      {"object on a response", packet("05 00 02 83 10000000", request), "object UUID on a packet other than a request"},
      {"response cut", packet("05 00 02 03 10000000", hex("00000000 0000 00")), "reserved at offset 23 runs past"},
      {"fault cut", packet("05 00 03 03 10000000", hex("00000000 0000 0000 08010180")), "reserved at offset 28"},
      {"fault too long", packet("05 00 03 03 10000000", hex("00000000 0000 0000 08010180 00000000 00")),
       "1 bytes past the end of the packet's body at offset 32"},
      {"shutdown with a body", packet("05 00 11 03 10000000", hex("00")), "1 bytes past the end"},
      {"bind: contexts past the end", packet("05 00 0b 03 10000000", hex("d016 d016 00000000 02 000000")),
       "context id at offset 28 runs past"},
      {"bind: no transfer syntax", packet("05 00 0b 03 10000000", hex("d016 d016 00000000 01 000000 0100 00 00")),
       "context 1 offers no transfer syntax"},
      {"bind: transfer syntaxes past the end",
       packet("05 00 0b 03 10000000", join({hex("d016 d016 00000000 01 000000 0100 02 00"), std::vector<uint8_t>(40)})),
       "syntax id at offset 72 runs past"},
      {"bind_ack: address past the end", packet("05 00 0c 03 10000000", hex("d016 d016 00000000 0500 6162")),
       "secondary address at offset 26 runs past"},
      {"bind_ack: address unterminated", packet("05 00 0c 03 10000000", hex("d016 d016 00000000 0200 6162 00000000")),
       "not one NUL-terminated"},
      {"bind_ack: address with a NUL inside",
       packet("05 00 0c 03 10000000", hex("d016 d016 00000000 0300 610000 00 00000000")), "not one NUL-terminated"},
      {"bind_ack: results past the end", packet("05 00 0c 03 10000000", hex("d016 d016 00000000 0000 0000 01000000")),
       "result at offset 32 runs past"},
      {"bind_nak: versions past the end", packet("05 00 0d 03 10000000", hex("0400 02 0500")),
       "protocol major version at offset 21 runs past"},
  };
  for (const auto& c : cases) {
    // The helper catches only DecodeError, so an exception of another type fails the test instead
    // of passing as a refusal.
    auto e = decode_error([&] { decode_rpc_packet(c.bytes); });
    ASSERT_TRUE(e.has_value()) << c.name << ": decoded";
    EXPECT_EQ(e->code(), RPC_S_PROTOCOL_ERROR) << c.name;
    EXPECT_NE(std::string(e->what()).find(c.reason), std::string::npos) << c.name << ": " << e->what();
  }
}

std::vector<uint8_t> response(uint32_t call_id, size_t body_size) {
  // The call id fills the body, so bytes from two packets of a stream cannot be confused. The body
  // may be a local because the encoder returns a vector of its own.
  std::vector<uint8_t> body(body_size, static_cast<uint8_t>(call_id));
  return encode_rpc_packet({rpc_packet_type::response, 3, call_id, rpc_response{0, 0, 0, body}});
}

TEST(RpcPacketStream, CutsPacketsWhereverTheBytesBreak) {
  // These are 24, 124 and 65535 bytes: a packet without a body, a small one and the largest that
  // the length field allows.
  const std::vector<uint8_t> packets[] = {response(1, 0), response(2, 100), response(3, 0xFFFF - 24)};
  auto stream_bytes = join({packets[0], packets[1], packets[2]});
  // Chunks of 1 and 5 split the first header, 16 ends exactly with it and 17 goes one byte past
  // it. The last size delivers all three packets in one feed, which is why next() is called until
  // it returns nothing.
  for (size_t chunk : {size_t{1}, size_t{5}, size_t{16}, size_t{17}, stream_bytes.size()}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    innkeep::PacketReader stream(rpc_packet_format);
    std::vector<std::vector<uint8_t>> got;
    for (size_t at = 0; at < stream_bytes.size(); at += chunk) {
      stream.feed(stream_bytes.data() + at, std::min(chunk, stream_bytes.size() - at));
      while (auto p = stream.next()) got.push_back(std::move(*p));
    }
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(got[i], packets[i]);
    EXPECT_EQ(stream.pending(), 0u);
  }
}

TEST(RpcPacketStream, RefusesAHeaderThatIsNoPacketBeforeItsBodyArrives) {
  auto good = response(1, 4);
  // Only 16 header bytes follow the good packet, so the refusal cannot depend on a body. The
  // letter G is 71, hence version 71.71; the big-endian header announces ffff bytes that never
  // come; 0f00 is 15, one less than a header.
  const struct {
    const char* name;
    std::vector<uint8_t> header;
    std::string reason;
  } cases[] = {
      {"noise", std::vector<uint8_t>(16, 'G'), "version 71.71"},
      {"big-endian", hex("05 00 02 03 00000010 ffff 0000 01000000"), "data representation"},
      {"under a header", hex("05 00 02 03 10000000 0f00 0000 01000000"), "shorter than the header"},
  };
  for (const auto& c : cases) {
    innkeep::PacketReader stream(rpc_packet_format);
    auto bytes = join({good, c.header});
    stream.feed(bytes.data(), bytes.size());
    // Both packets arrive in one feed. The damage behind a whole packet must not cost the caller
    // that packet, so the error may come only with the next call.
    EXPECT_EQ(stream.next(), good) << c.name << ": the packet before it is whole";
    auto e = decode_error([&] { stream.next(); });
    ASSERT_TRUE(e.has_value()) << c.name;
    EXPECT_EQ(e->code(), RPC_S_PROTOCOL_ERROR) << c.name;
    EXPECT_NE(std::string(e->what()).find(c.reason), std::string::npos) << c.name << ": " << e->what();
  }
}

}  // namespace
