/*
 * Splits calls into fragments, joins them again, and checks both directions at the sizes where the
 * number of fragments changes. Small builders make requests and responses with a recognizable
 * body; cut() separates encoded bytes into packets, and a joiner takes those in order until the
 * last one yields the whole call. The refusal tests start from a valid call of three fragments,
 * alter one, and expect a protocol error with a particular reason. A joiner serves one call, so
 * each case makes its own.
 */
#include "rpc_fragments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "wire_test_bytes.h"

namespace {

using namespace innkeep::com;
using wire_test::decode_error;
using Fragments = std::vector<std::vector<uint8_t>>;

constexpr GUID kObject = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
// Both flags together mark a packet that is a whole call by itself.
constexpr uint8_t kEnds = rpc_flag::first_fragment | rpc_flag::last_fragment;

std::vector<uint8_t> body_of_size(size_t size) {
  std::vector<uint8_t> body(size);
  // The i / 251 term breaks the 256-byte period that i * 7 alone would have: byte 0 is 0 and byte
  // 256 is 1. Slices joined in the wrong order or from the wrong offset therefore show up in a
  // comparison.
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return body;
}

// The packets that bytes hold one after the other, as a connection cuts them.
Fragments cut(const std::vector<uint8_t>& bytes) {
  innkeep::PacketReader reader(rpc_packet_format);
  reader.feed(bytes.data(), bytes.size());
  Fragments out;
  while (auto packet = reader.next()) out.push_back(std::move(*packet));
  // Anything pending would be an incomplete packet at the end, which the returned list could not
  // show.
  EXPECT_EQ(reader.pending(), 0u);
  return out;
}

std::vector<uint8_t> joined_bytes(const Fragments& fragments) {
  std::vector<uint8_t> out;
  for (const auto& f : fragments) out.insert(out.end(), f.begin(), f.end());
  return out;
}

// Holds for requests and responses alone; for another body type std::get throws. The span does not
// own the bytes, so it must not outlive what it views.
std::span<const uint8_t> body_of(const rpc_packet& p) {
  if (auto* q = std::get_if<rpc_request>(&p.body)) return q->body;
  return std::get<rpc_response>(p.body).body;
}

uint32_t alloc_hint_of(const rpc_packet& p) {
  if (auto* q = std::get_if<rpc_request>(&p.body)) return q->alloc_hint;
  return std::get<rpc_response>(p.body).alloc_hint;
}

// The pending-cancel flag is there to show that flags other than the two end marks are repeated on
// each fragment. The object flag is left unset, because the encoder adds it when an object is
// named. Leaving the object out shortens the header by 16 bytes.
rpc_packet request(const std::vector<uint8_t>& body, uint32_t call_id = 9, bool object = true) {
  rpc_request q{.context_id = 2, .method = 7, .body = body};
  if (object) q.object = kObject;
  return {rpc_packet_type::request, kEnds | rpc_flag::pending_cancel, call_id, q};
}

rpc_packet response(const std::vector<uint8_t>& body, uint32_t call_id = 9, uint16_t context = 2) {
  return {rpc_packet_type::response, kEnds, call_id, rpc_response{.context_id = context, .body = body}};
}

// The fields every fragment repeats, and the whole packet a joiner gives, are the sent one's.
void expect_same_call(const rpc_packet& got, const rpc_packet& sent) {
  EXPECT_EQ(got.type, sent.type);
  EXPECT_EQ(got.call_id, sent.call_id);
  if (auto* q = std::get_if<rpc_request>(&sent.body)) {
    // A packet of the other kind makes std::get throw here, so the type comparison above is not
    // the only guard.
    auto& r = std::get<rpc_request>(got.body);
    EXPECT_EQ(r.object, q->object);
    EXPECT_EQ(r.method, q->method);
    EXPECT_EQ(r.context_id, q->context_id);
  } else {
    EXPECT_EQ(std::get<rpc_response>(got.body).context_id, std::get<rpc_response>(sent.body).context_id);
  }
}

// The expected number of fragments is the body size divided by the room for body in each, rounded
// up, but at least one: 1000 bytes of response at 76 each give 13 full fragments and one of 12
// bytes.
struct SplitCase {
  const char* name;
  bool is_request;
  size_t max_fragment;
  size_t body_size;
  size_t fragments;
};

// A request naming its object has 40 bytes of header, a response 24: at 100 bytes a fragment
// a request's slice is 60 bytes, a response's 76; at 65535 they are 65495 and 65511.
const SplitCase kSplits[] = {
    {"request, empty", true, 100, 0, 1},
    {"request, one byte", true, 100, 1, 1},
    {"request, a byte short of one fragment", true, 100, 59, 1},
    {"request, exactly one fragment", true, 100, 60, 1},
    {"request, one byte over", true, 100, 61, 2},
    {"request, exactly three", true, 100, 180, 3},
    {"request, three and a byte", true, 100, 181, 4},
    {"response, empty", false, 100, 0, 1},
    {"response, exactly one fragment", false, 100, 76, 1},
    {"response, one byte over", false, 100, 77, 2},
    {"response, several", false, 100, 1000, 14},
    {"full size request, exactly one", true, 65535, 65495, 1},
    {"full size request, one byte over", true, 65535, 65496, 2},
    {"full size response, exactly one", false, 65535, 65511, 1},
    {"full size response, one byte over", false, 65535, 65512, 2},
    {"full size request, 200 000 bytes", true, 65535, 200000, 4},
};

TEST(RpcFragments, SplitThenJoinedBodiesOfEverySizeComeBackWhole) {
  for (const SplitCase& c : kSplits) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> body = body_of_size(c.body_size);
    rpc_packet sent = c.is_request ? request(body) : response(body);
    std::vector<uint8_t> bytes = encode_rpc_fragments(sent, c.max_fragment);
    Fragments fragments = cut(bytes);
    // Must stop the test on a mismatch, since the checks below tell the last fragment by its
    // index.
    ASSERT_EQ(fragments.size(), c.fragments);

    std::vector<uint8_t> slices;
    rpc_fragment_joiner joiner;
    for (size_t i = 0; i < fragments.size(); ++i) {
      SCOPED_TRACE("fragment " + std::to_string(i));
      EXPECT_LE(fragments[i].size(), c.max_fragment);
      rpc_packet p = decode_rpc_packet(fragments[i]);
      expect_same_call(p, sent);
      EXPECT_EQ(p.flags & rpc_flag::first_fragment, i == 0 ? rpc_flag::first_fragment : 0);
      EXPECT_EQ(p.flags & rpc_flag::last_fragment, i + 1 == fragments.size() ? rpc_flag::last_fragment : 0);
      // The object flag is masked out because the encoder sets it on requests and the sent packet
      // lacks it. What is left must equal the sender's flags without the end marks.
      EXPECT_EQ(p.flags & ~(kEnds | rpc_flag::object_uuid), sent.flags & ~kEnds) << "the other flags on each";
      // For a 181-byte request the hints run 181, 121, 61 and 1. The slice is appended only after
      // this check, so slices still holds just the earlier fragments' bytes.
      EXPECT_EQ(alloc_hint_of(p), body.size() - slices.size()) << "the hint is what remains of the body";
      slices.insert(slices.end(), body_of(p).begin(), body_of(p).end());

      std::optional<rpc_packet> whole = joiner.add(fragments[i]);
      // The joiner must give nothing before the last fragment and the call exactly with it; a call
      // of one fragment is complete on the first add.
      ASSERT_EQ(whole.has_value(), i + 1 == fragments.size());
      if (whole) {
        expect_same_call(*whole, sent);
        // The joined packet carries both end flags again, as if it had never been split, plus the
        // object flag that the encoder added.
        EXPECT_EQ(whole->flags, sent.flags | (c.is_request ? rpc_flag::object_uuid : 0));
        EXPECT_EQ(alloc_hint_of(*whole), body.size());
        EXPECT_TRUE(std::ranges::equal(body_of(*whole), body)) << "joined one at a time";
      }
    }
    EXPECT_EQ(slices, body) << "the slices in order are the body";

    // A new joiner is needed because the first has finished its call and would refuse more.
    rpc_fragment_joiner again;
    rpc_packet whole = join_rpc_fragments(bytes, again);
    EXPECT_TRUE(std::ranges::equal(body_of(whole), body)) << "joined from the bytes a connection carries";
  }
}

TEST(RpcFragments, ACallThatFitsOnePacketIsThatPacket) {
  std::vector<uint8_t> body = body_of_size(100), none;
  for (rpc_packet sent : {request(body), request(none, 1, false), response(body), response(none)}) {
    std::vector<uint8_t> fragments = encode_rpc_fragments(sent);
    // The hint is set only after the split above, so the comparison shows that the splitter fills
    // it in by itself. The loop works on copies, which is what lets it change them.
    if (auto* q = std::get_if<rpc_request>(&sent.body)) q->alloc_hint = static_cast<uint32_t>(q->body.size());
    if (auto* r = std::get_if<rpc_response>(&sent.body)) r->alloc_hint = static_cast<uint32_t>(r->body.size());
    EXPECT_EQ(fragments, encode_rpc_packet(sent)) << "the hint is the body's size";
  }
}

TEST(RpcFragments, FaultsAndTheOtherTypesGoWholeAndJoinAsOne) {
  const rpc_packet whole[] = {
      {rpc_packet_type::fault, kEnds, 4, rpc_fault{.status = RPC_E_DISCONNECTED}},
      {rpc_packet_type::bind, kEnds, 4, rpc_bind{.max_transmit = 5840}},
      {rpc_packet_type::shutdown, kEnds, 0, rpc_no_body{}},
  };
  for (const rpc_packet& sent : whole) {
    SCOPED_TRACE(static_cast<int>(sent.type));
    std::vector<uint8_t> bytes = encode_rpc_fragments(sent, 41);
    EXPECT_EQ(bytes, encode_rpc_packet(sent));
    rpc_fragment_joiner joiner;
    std::optional<rpc_packet> got = joiner.add(bytes);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->type, sent.type);
    // Comparing encoded bytes covers the fields of every body type without a comparison for each.
    EXPECT_EQ(encode_rpc_packet(*got), bytes);
  }
}

TEST(RpcFragments, TheSplitterRefusesWhatNoPeerWouldJoin) {
  std::vector<uint8_t> small = body_of_size(10);
  // The request's header takes 40 bytes, so 41 is the smallest size that still makes progress; at
  // 40 each fragment would carry nothing. A response's header takes 24, which is why that is its
  // failing size below.
  EXPECT_NO_THROW(encode_rpc_fragments(request(small), 41)) << "a byte of body a fragment";
  const struct {
    const char* name;
    rpc_packet packet;
    size_t max_fragment;
  } cases[] = {
      {"no room for a byte of a request's body", request(small), 40},
      {"no room for a byte of a response's body", response(small), 24},
      {"a fragment past 65535 bytes", request(small), 65536},
  };
  for (const auto& c : cases) {
    try {
      encode_rpc_fragments(c.packet, c.max_fragment);
      // Reached only if the splitter did not throw.
      ADD_FAILURE() << c.name << ": split";
    } catch (const innkeep::Failure& e) {
      EXPECT_EQ(e.code(), E_INVALIDARG) << c.name;
    }
  }
  // One byte past the bound, although each single fragment would fit. The text expected below
  // spells the bound out as a number, so it has to change together with the constant.
  std::vector<uint8_t> too_large(rpc_joined_body_limit + 1);
  try {
    encode_rpc_fragments(response(too_large));
    ADD_FAILURE() << "a body past the bound split";
  } catch (const innkeep::Failure& e) {
    EXPECT_EQ(e.code(), E_INVALIDARG);
    EXPECT_NE(std::string(e.what()).find("past the 67108864 a peer joins"), std::string::npos) << e.what();
  }
}

// A request of three fragments of 60 bytes' body each, as the sender splits it.
Fragments three_requests() { return cut(encode_rpc_fragments(request(body_of_size(180)), 100)); }

// Takes the fragments by value and returns the altered copy. The change works on raw bytes, so it
// can make packets that the encoder would not, such as one shorter than its stated length.
Fragments changed(Fragments fragments, size_t which, const std::function<void(std::vector<uint8_t>&)>& change) {
  change(fragments[which]);
  return fragments;
}

// Swaps in a separately encoded packet, for changes that alter the header's size or the packet's
// type.
Fragments replaced(Fragments fragments, size_t which, const rpc_packet& packet) {
  fragments[which] = encode_rpc_packet(packet);
  return fragments;
}

// As long as a slice of three_requests(), so a replacement built from it differs in the field
// under test and not in length.
const std::vector<uint8_t> kSlice = body_of_size(60);

// A later fragment of three_requests(), with the fields given.
rpc_packet later_request(std::optional<GUID> object = kObject, uint16_t method = 7, uint16_t context = 2) {
  // With no flags set this stands for a middle fragment; the call id 9 is the default of request()
  // and response().
  return {rpc_packet_type::request, 0, 9,
          rpc_request{.context_id = context, .method = method, .object = object, .body = kSlice}};
}

TEST(RpcFragmentJoiner, RefusesEveryFragmentThatIsNoPartOfTheCall) {
  // At 76 bytes of body a fragment, 200 bytes make three: 76, 76 and 48.
  const auto responses = cut(encode_rpc_fragments(response(body_of_size(200)), 100));
  // The replacement that uses this has both another context and no body, and the reason expected
  // is the context, so the fields are compared before the body's size.
  std::vector<uint8_t> empty;
  // The byte offsets used in the cases are those of the packet header: 3 holds the flags, 12 the
  // low byte of the call id, and 24 the first byte of the object's id in a request.
  const struct {
    const char* name;
    Fragments fragments;
    size_t refused;  // the index of the fragment refused
    std::string reason;
    // Only the case of a body past the bound lowers this. With 150, two slices of 60 reach 120 and
    // are taken, and the third would make 180.
    size_t limit = rpc_joined_body_limit;
  } cases[] = {
      {"the first without its flag", changed(three_requests(), 0, [](auto& b) { b[3] &= ~rpc_flag::first_fragment; }),
       0, "the call's first fragment lacks the first-fragment flag"},
      {"a later one with the first flag",
       changed(three_requests(), 1, [](auto& b) { b[3] |= rpc_flag::first_fragment; }), 1,
       "fragment 2 carries the first-fragment flag"},
      {"another call id", changed(three_requests(), 2, [](auto& b) { b[12] = 10; }), 2,
       "fragment 3 belongs to call 10, not 9"},
      {"a response among requests", replaced(three_requests(), 1, {rpc_packet_type::response, 0, 9, rpc_response{}}), 1,
       "fragment 2 is a response in a call of requests"},
      {"a request among responses", replaced(responses, 1, later_request()), 1,
       "fragment 2 is a request in a call of responses"},
      {"a fault among responses",
       replaced(responses, 1, {rpc_packet_type::fault, rpc_flag::last_fragment, 9, rpc_fault{}}), 1,
       "fragment 2 is a fault in a call of responses"},
      {"another object", changed(three_requests(), 1, [](auto& b) { b[24] ^= 0xFF; }), 1,
       "fragment 2 names another object than the call's first"},
      {"no object", replaced(three_requests(), 1, later_request(std::nullopt)), 1, "fragment 2 names another object"},
      {"another method", replaced(three_requests(), 1, later_request(kObject, 8)), 1,
       "fragment 2 calls method 8 where the call's first called 7"},
      {"another context", replaced(three_requests(), 2, later_request(kObject, 7, 3)), 2,
       "fragment 3 names another context"},
      {"a response's other context",
       replaced(responses, 1, {rpc_packet_type::response, 0, 9, rpc_response{.context_id = 5, .body = empty}}), 1,
       "fragment 2 names another context"},
      {"an empty fragment inside",
       replaced(three_requests(), 1,
                {rpc_packet_type::request, 0, 9, rpc_request{.context_id = 2, .method = 7, .object = kObject}}),
       1, "fragment 2 carries no body"},
      {"a first fragment without a body",
       Fragments{encode_rpc_packet({rpc_packet_type::request, rpc_flag::first_fragment, 9,
                                    rpc_request{.context_id = 2, .method = 7, .object = kObject}})},
       0, "fragment 1 carries no body"},
      {"a fragment after the last",
       [] {
         // The copied third fragment carries the last-fragment flag and is valid in itself; it is
         // refused because the call was complete before it came.
         auto f = three_requests();
         f.push_back(f[2]);
         return f;
       }(),
       3, "a fragment after the call's last"},
      {"a fault in fragments",
       Fragments{encode_rpc_packet({rpc_packet_type::fault, rpc_flag::first_fragment, 9, rpc_fault{}})}, 0,
       "a fault in fragments: it comes whole"},
      {"a bind in fragments",
       Fragments{encode_rpc_packet({rpc_packet_type::bind, rpc_flag::first_fragment, 9, rpc_bind{}})}, 0,
       "a packet of type 11 in fragments"},
      {"a body past the bound", three_requests(), 2, "fragment 3 takes the call's body past the bound of 150 bytes",
       150},
      {"a damaged fragment", changed(three_requests(), 1, [](auto& b) { b.pop_back(); }), 1,
       "fragment length 100 where 99 bytes are present"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rpc_fragment_joiner joiner(c.limit);
    // The fragments before the damaged one must be taken, or the refusal would be found at the
    // wrong place.
    for (size_t i = 0; i < c.refused; ++i) ASSERT_NO_THROW(joiner.add(c.fragments[i])) << "fragment " << i;
    auto e = decode_error([&] { joiner.add(c.fragments[c.refused]); });
    ASSERT_TRUE(e.has_value()) << "taken";
    EXPECT_EQ(e->code(), RPC_S_PROTOCOL_ERROR);
    EXPECT_NE(std::string(e->what()).find(c.reason), std::string::npos) << e->what();
    // This fragment would properly begin a call, so its refusal can only come from the joiner's
    // state: one failure ends its use for good.
    auto after = decode_error([&] { joiner.add(three_requests()[0]); });
    ASSERT_TRUE(after.has_value()) << "a joiner takes nothing after a refusal";
    std::string why = after->what();
    // Two reasons are accepted because a joiner may have completed its call before the refusal, as
    // with the fragment after the last, or have failed in the middle of one.
    EXPECT_TRUE(why.find("already refused") != std::string::npos ||
                why.find("after the call's last") != std::string::npos)
        << why;
  }
}

TEST(RpcFragmentJoiner, TheBoundTakesABodyOfExactlyItsSize) {
  // The three slices of 60 bytes add up to exactly 180, so the bound is inclusive.
  rpc_fragment_joiner joiner(180);
  Fragments fragments = three_requests();
  ASSERT_FALSE(joiner.add(fragments[0]).has_value());
  ASSERT_FALSE(joiner.add(fragments[1]).has_value());
  std::optional<rpc_packet> whole = joiner.add(fragments[2]);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(body_of(*whole).size(), 180u);
}

TEST(RpcFragmentJoiner, BytesThatHoldNoWholeCallAreRefused) {
  // The three fragments take 100 bytes each and start at 0, 100 and 200. Removing 100 bytes leaves
  // two whole fragments, removing one leaves 99 of the third, and keeping 110 leaves ten bytes of
  // the second, too few for its header.
  std::vector<uint8_t> bytes = joined_bytes(three_requests());
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string reason;
  } cases[] = {
      {"nothing", {}, "no fragment where a call was expected"},
      {"the last fragment missing", std::vector<uint8_t>(bytes.begin(), bytes.end() - 100),
       "the bytes end before the call's last fragment"},
      {"the last fragment cut", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1),
       "a fragment of 100 bytes at offset 200 where 99 remain"},
      {"bytes after the last", wire_test::join({bytes, {5, 0}}), "2 bytes after the call's last fragment"},
      {"a header cut", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 110), "runs past"},
  };
  for (const auto& c : cases) {
    rpc_fragment_joiner joiner;
    // Unlike add(), which waits for more fragments, this call needs the bytes to hold exactly one
    // whole call, so both too few and too many are errors.
    auto e = decode_error([&] { join_rpc_fragments(c.bytes, joiner); });
    ASSERT_TRUE(e.has_value()) << c.name;
    EXPECT_EQ(e->code(), RPC_S_PROTOCOL_ERROR) << c.name;
    EXPECT_NE(std::string(e->what()).find(c.reason), std::string::npos) << c.name << ": " << e->what();
  }
}

}  // namespace
