// The object exporter's socket as another process's connection would use it, fragment by
// fragment: a call sent in small fragments is joined and served, and a connection whose
// fragments are no part of one call is ended without the object seeing any of it.
#include <innkeep/byte_writer.h>
#include <innkeep/packet_connection.h>

#include <poll.h>

#include <chrono>
#include <utility>

#include "marshal_fixture.h"
#include "object_reference.h"
#include "orpc_header.h"
#include "rpc_fragments.h"

namespace innkeep::test {
namespace {

using namespace innkeep::com;

constexpr uint16_t kCombine = 3;

// A connection bound to the exporter at `address`, as a proxy's would be.
class RawPeer {
 public:
  explicit RawPeer(const std::u16string& address)
      : connection_(connect_unix(std::string(address.begin(), address.end())), rpc_packet_format) {
    rpc_bind bind{.max_transmit = 0xFFFF,
                  .max_receive = 0xFFFF,
                  .contexts = {rpc_context{0, rpc_syntax{IID_IUnknown, 0, 0}, {ndr_syntax}}}};
    send(encode_rpc_packet({rpc_packet_type::bind, 3, 1, bind}));
    auto ack = connection_.receive();
    EXPECT_TRUE(ack && decode_rpc_header(*ack).type == rpc_packet_type::bind_ack);
  }

  void send(const std::vector<uint8_t>& bytes) { EXPECT_TRUE(connection_.send(bytes)); }

  // The next packet; nothing once the exporter has closed. A test failure when neither comes
  // within the bound.
  std::optional<std::vector<uint8_t>> receive() {
    if (auto packet = connection_.buffered()) return packet;  // the socket shows nothing for it
    pollfd ready{connection_.fd(), POLLIN, 0};
    int within = static_cast<int>(std::chrono::milliseconds(kBound).count());
    if (::poll(&ready, 1, within) != 1) {
      ADD_FAILURE() << "the exporter neither answered nor closed";
      return std::nullopt;
    }
    return connection_.receive();
  }

 private:
  PacketConnection connection_;
};

// Combine(20, 22, null text) on `ipid` as call `call_id`, in fragments of `size` bytes.
std::vector<uint8_t> combine_request(const GUID& ipid, uint32_t call_id, size_t size, uint16_t method = kCombine) {
  byte_writer body;
  encode_orpc_this(body, orpc_this{.causality = {0x5678, 0, 0, {}}});
  body.align(8);
  body.u32(20);
  body.u32(22);
  body.u32(0);
  rpc_request request{.method = method, .object = ipid, .body = body.bytes()};
  return encode_rpc_fragments({rpc_packet_type::request, 3, call_id, request}, size);
}

// The packets that `bytes` holds, one after the other.
std::vector<std::vector<uint8_t>> packets_of(const std::vector<uint8_t>& bytes) {
  PacketReader reader(rpc_packet_format);
  reader.feed(bytes.data(), bytes.size());
  std::vector<std::vector<uint8_t>> out;
  while (auto packet = reader.next()) out.push_back(std::move(*packet));
  return out;
}

std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<uint8_t> out;
  for (const auto& p : packets) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class ExporterFragments : public Marshaling {
 protected:
  // A test object exported from `server_` for another process; its interface pointer id and the
  // exporter's address.
  void SetUp() override {
    Marshaling::SetUp();
    std::vector<uint8_t> reference;
    ASSERT_EQ(run_in(server_.apartment(),
                     [&] {
                       ComPtr<IUnknown> object;
                       object.Attach(static_cast<ITestCombiner*>(new TestObject(record_)));
                       reference = marshaled(IID_ITestCombiner, object.Get(), MSHLFLAGS_NORMAL, MSHCTX_LOCAL);
                       return S_OK;
                     }),
              S_OK);
    reference_ = reference;
    auto standard = std::get<standard_reference>(decode_object_reference(reference).reference.body);
    ipid_ = standard.ipid;
    ASSERT_FALSE(standard.resolver.strings.empty());
    address_ = standard.resolver.strings.front().address;
  }
  void TearDown() override {
    EXPECT_EQ(run_in(server_.apartment(), [&] { return release_marshal_data(reference_); }), S_OK);
    Marshaling::TearDown();
  }

  StaThread server_;
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
  std::vector<uint8_t> reference_;
  GUID ipid_{};
  std::u16string address_;
};

// The call id and type of the next reply, its fragments joined; a test failure when the
// exporter closes first.
std::optional<std::pair<uint32_t, rpc_packet_type>> next_reply(RawPeer& peer) {
  rpc_fragment_joiner joiner;
  for (;;) {
    auto packet = peer.receive();
    if (!packet) {
      ADD_FAILURE() << "the exporter closed";
      return std::nullopt;
    }
    if (std::optional<rpc_packet> reply = joiner.add(*packet)) return std::pair(reply->call_id, reply->type);
  }
}

TEST_F(ExporterFragments, ACallInSmallFragmentsIsJoinedAndServed) {
  RawPeer peer(address_);
  std::vector<uint8_t> request = combine_request(ipid_, 7, 48);
  ASSERT_GT(packets_of(request).size(), 3u);
  peer.send(request);
  EXPECT_EQ(next_reply(peer), std::pair(7u, rpc_packet_type::response));
  EXPECT_EQ(record_->taken().size(), 1u);
}

// The first call hands the connection over to the object's STA, whose thread reads on from
// where the exporter's reader stopped: the calls after it, already read or still on the socket,
// are joined as well as the first.
TEST_F(ExporterFragments, CallsThatFollowTheFirstAreJoinedByTheStasThread) {
  RawPeer peer(address_);
  std::vector<uint8_t> calls;
  for (uint32_t id : {7u, 8u, 9u}) {
    std::vector<uint8_t> call = combine_request(ipid_, id, 48);
    calls.insert(calls.end(), call.begin(), call.end());
  }
  peer.send(calls);  // one write: the reader takes more than the first call off the socket
  for (uint32_t id : {7u, 8u, 9u}) EXPECT_EQ(next_reply(peer), std::pair(id, rpc_packet_type::response));

  for (const auto& fragment : packets_of(combine_request(ipid_, 10, 48))) peer.send(fragment);
  EXPECT_EQ(next_reply(peer), std::pair(10u, rpc_packet_type::response));
  EXPECT_EQ(record_->taken().size(), 4u);
}

TEST_F(ExporterFragments, AConnectionWhoseFragmentsAreNoPartOfOneCallEndsAndTheObjectSeesNone) {
  auto call = packets_of(combine_request(ipid_, 7, 48));
  auto other = packets_of(combine_request(ipid_, 8, 48));
  auto method_9 = packets_of(combine_request(ipid_, 7, 48, 9));
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"another call's fragment inside one", joined({call[0], other[1]})},
      {"a new call before the last ended", joined({call[0], call[1], other[0]})},
      {"another method in a later fragment", joined({call[0], method_9[1]})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer(address_);
    peer.send(c.bytes);
    EXPECT_EQ(peer.receive(), std::nullopt) << "the exporter answered instead of closing";
  }
  EXPECT_TRUE(record_->taken().empty());

  RawPeer next(address_);
  next.send(combine_request(ipid_, 10, 0xFFFF));
  auto reply = next.receive();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(decode_rpc_header(*reply).type, rpc_packet_type::response) << "the object serves the next good call";
  EXPECT_EQ(record_->taken().size(), 1u);
}

}  // namespace
}  // namespace innkeep::test
