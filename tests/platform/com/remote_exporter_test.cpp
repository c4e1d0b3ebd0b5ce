// Calls to another process's object exporter, against an exporter played here packet by packet:
// the caller joins each reply from its fragments by call id, whichever way the replies of a call
// and of a call nested inside it, or of a call sent without waiting, arrive, and a packet that
// answers no call under way ends the connection instead of being kept.
#include <innkeep/apartment.h>
#include <innkeep/byte_writer.h>
#include <innkeep/message_queue.h>
#include <innkeep/packet_connection.h>
#include <innkeep/root.h>
#include <innkeep/unix_listener.h>

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apartment_threads.h"
#include "orpc_header.h"
#include "remote_exporter.h"
#include "rpc_fragments.h"
#include "sent_call.h"

namespace innkeep::test {
namespace {

using namespace innkeep::com;
using Packets = std::vector<std::vector<uint8_t>>;

constexpr GUID kIpid = {0x51A3C0DE, 0x2B4D, 0x4E6F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7}};

int bound_ms() { return static_cast<int>(std::chrono::milliseconds(kBound).count()); }

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

// A response to `call_id` whose results are `results`, in fragments of at most `fragment` bytes.
Packets response(uint32_t call_id, const std::vector<uint8_t>& results, size_t fragment = rpc_max_fragment_size,
                 uint16_t context = 0) {
  byte_writer body;
  encode_orpc_that(body, orpc_that{});
  body.align(8);
  body.raw(results);
  std::vector<uint8_t> bytes = encode_rpc_fragments({rpc_packet_type::response, 0, call_id,
                                                     rpc_response{.context_id = context, .body = body.bytes()}},
                                                    fragment);
  PacketReader reader(rpc_packet_format);
  reader.feed(bytes.data(), bytes.size());
  Packets out;
  while (auto packet = reader.next()) out.push_back(std::move(*packet));
  return out;
}

std::vector<uint8_t> joined(std::initializer_list<Packets> parts) {
  std::vector<uint8_t> out;
  for (const Packets& packets : parts)
    for (const auto& p : packets) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Packets slice(const Packets& packets, size_t from, size_t to) {
  return Packets(packets.begin() + static_cast<ptrdiff_t>(from), packets.begin() + static_cast<ptrdiff_t>(to));
}

// The exporter's end of the one connection a caller makes: a thread takes the bind and then
// plays its part, and holds the connection until the caller lets it go (or the bound passes).
class PlayedExporter {
 public:
  using Part = std::function<void(PlayedExporter&)>;

  // `scene` names it in its failures, which are on a thread of its own.
  PlayedExporter(std::string scene, Part part)
      : scene_(std::move(scene)), path_(run_path() + "/played-exporter.sock"), listener_(path_) {
    thread_ = std::thread([this, part = std::move(part)] {
      auto peer = listener_.accept();
      if (!peer) return;
      connection_.emplace(std::move(peer->fd), rpc_packet_format);
      if (bind()) {
        part(*this);
        while (receive()) {
        }
        // A caller that still waits for what it was sent is stuck.
        if (quiet_) ADD_FAILURE() << scene_ << ": the caller neither closed nor called again within the bound";
      }
      connection_->shutdown();  // a caller still waiting fails instead of waiting on
    });
  }
  ~PlayedExporter() {
    listener_.stop();
    thread_.join();
  }
  PlayedExporter(const PlayedExporter&) = delete;
  PlayedExporter& operator=(const PlayedExporter&) = delete;

  const std::string& address() const { return path_; }

  // The call id of the next request, joined from its fragments; nothing, and a test failure,
  // when none comes within the bound.
  std::optional<uint32_t> next_request() {
    rpc_fragment_joiner joiner;
    while (auto packet = receive()) {
      if (auto whole = joiner.add(*packet)) return whole->call_id;
    }
    ADD_FAILURE() << scene_ << ": no request came";
    return std::nullopt;
  }

  // False once the caller has closed.
  bool send(const std::vector<uint8_t>& bytes) { return connection_->send(bytes); }

 private:
  // The next packet; nothing once the caller closed or the bound passed (which sets quiet_).
  std::optional<std::vector<uint8_t>> receive() {
    if (auto packet = connection_->buffered()) return packet;
    pollfd ready{connection_->fd(), POLLIN, 0};
    quiet_ = ::poll(&ready, 1, bound_ms()) != 1;
    return quiet_ ? std::nullopt : connection_->receive();
  }

  bool bind() {
    auto packet = receive();
    if (!packet) return false;
    rpc_bind_ack ack{.max_transmit = 0xFFFF, .max_receive = 0xFFFF, .association_group = 1, .results = {{}}};
    ack.results[0].transfer_syntax = ndr_syntax;
    return connection_->send(
        encode_rpc_packet({rpc_packet_type::bind_ack, 3, decode_rpc_header(*packet).call_id, ack}));
  }

  const std::string scene_;
  const std::string path_;
  UnixListener listener_;
  std::optional<PacketConnection> connection_;
  bool quiet_ = false;
  std::thread thread_;
};

// A call and its reply: the result and the results' bytes.
struct Answer {
  HRESULT result = E_UNEXPECTED;
  std::vector<uint8_t> results;
};

Answer call(CallTarget& target, uint16_t method) {
  Answer answer;
  OrpcReply reply;
  const uint8_t arguments[] = {1, 2, 3, 4};
  answer.result = target.call(kIpid, method, arguments, reply);
  if (SUCCEEDED(answer.result))
    answer.results.assign(reply.body.begin() + static_cast<ptrdiff_t>(reply.results), reply.body.end());
  return answer;
}

class RemoteExporterCalls : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

// How an exporter that has two requests answers both in one write: the reply to the first in
// many fragments, and the reply to the second whole, before, after or among them.
enum class Order { first_then_second, second_then_first, first_around_second };
const struct {
  const char* name;
  Order order;
} kOrders[] = {
    {"the first call's reply, then the second's", Order::first_then_second},
    {"the second call's reply, then the first's", Order::second_then_first},
    {"the first call's first fragments, the second call's reply, the first's last", Order::first_around_second},
};

// The part of an exporter that answers two requests in `order` with these results.
PlayedExporter::Part two_replies(Order order, std::vector<uint8_t> first_results, std::vector<uint8_t> second_results) {
  return [=](PlayedExporter& self) {
    std::optional<uint32_t> first = self.next_request(), second = self.next_request();
    if (!first || !second) return;
    Packets first_reply = response(*first, first_results, 64), second_reply = response(*second, second_results);
    ASSERT_GT(first_reply.size(), 4u);
    switch (order) {
      case Order::first_then_second: EXPECT_TRUE(self.send(joined({first_reply, second_reply}))); break;
      case Order::second_then_first: EXPECT_TRUE(self.send(joined({second_reply, first_reply}))); break;
      case Order::first_around_second:
        EXPECT_TRUE(
            self.send(joined({slice(first_reply, 0, 2), second_reply, slice(first_reply, 2, first_reply.size())})));
        break;
    }
  };
}

// An STA's call (the outer) serves a message while it waits, and that makes a call of its own
// (the nested) on the same connection: whichever call reads the two replies, each gets its own,
// whole.
TEST_F(RemoteExporterCalls, TheRepliesOfACallAndOfOneNestedInItArriveWholeInAnyOrder) {
  const std::vector<uint8_t> outer_results = pattern(700, 1), nested_results = pattern(24, 99);
  for (const auto& c : kOrders) {
    SCOPED_TRACE(c.name);
    PlayedExporter exporter(c.name, two_replies(c.order, outer_results, nested_results));
    std::shared_ptr<CallTarget> target = remote_exporter(exporter.address());
    Answer nested;
    ASSERT_TRUE(post_work(GetCurrentThreadId(), [&] { nested = call(*target, 4); }));
    Answer outer = call(*target, 3);
    EXPECT_EQ(outer.result, S_OK);
    EXPECT_EQ(outer.results, outer_results);
    EXPECT_EQ(nested.result, S_OK);
    EXPECT_EQ(nested.results, nested_results);
  }
}

// A thread in an STA, which reads the connection of its sent calls wherever it pumps, or in the
// MTA, which reads it only as its waiting calls do.
class SentCalls : public ::testing::TestWithParam<DWORD> {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, GetParam()), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

// A call sent without waiting, then a call that waits, on the same connection: whatever the
// waiting call reads of the sent call's reply, and what it leaves read past its own, ends the
// sent call whole.
TEST_P(SentCalls, ASentCallsReplyReadByAWaitingCallEndsTheSentCallWhole) {
  const std::vector<uint8_t> sent_results = pattern(700, 3), waiting_results = pattern(24, 77);
  for (const auto& c : kOrders) {
    SCOPED_TRACE(c.name);
    PlayedExporter exporter(c.name, two_replies(c.order, sent_results, waiting_results));
    std::shared_ptr<CallTarget> target = remote_exporter(exporter.address());
    auto sent = std::make_shared<SentCall>();
    const uint8_t arguments[] = {5, 6, 7, 8};
    target->send(kIpid, 5, arguments, sent);
    Answer waiting = call(*target, 3);
    EXPECT_EQ(waiting.result, S_OK);
    EXPECT_EQ(waiting.results, waiting_results);
    ASSERT_TRUE(sent->wait(static_cast<DWORD>(bound_ms()))) << "the sent call never ended";
    OrpcReply reply;
    ASSERT_EQ(sent->take(reply), S_OK);
    EXPECT_EQ(std::vector<uint8_t>(reply.body.begin() + static_cast<ptrdiff_t>(reply.results), reply.body.end()),
              sent_results);
  }
}

INSTANTIATE_TEST_SUITE_P(Apartments, SentCalls, ::testing::Values(COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED),
                         [](const auto& param) { return param.param == COINIT_MULTITHREADED ? "mta" : "sta"; });

// What comes instead of a call's reply, before it: the connection ends and the call fails,
// nothing of it kept for later.
TEST_F(RemoteExporterCalls, APacketThatAnswersNoCallUnderWayEndsTheConnectionAndFailsTheCall) {
  const struct {
    const char* name;
    std::function<std::vector<uint8_t>(uint32_t call_id)> before;
  } cases[] = {
      {"the reply to a call not under way", [](uint32_t id) { return joined({response(id + 1000, pattern(8, 5))}); }},
      {"the first fragment of a reply to a call not under way",
       [](uint32_t id) { return joined({slice(response(id + 1000, pattern(200, 5), 64), 0, 1)}); }},
      {"a fragment of the reply in another context than its first",
       [](uint32_t id) {
         Packets reply = response(id, pattern(200, 5), 64), other = response(id, pattern(200, 5), 64, 1);
         return joined({slice(reply, 0, 1), slice(other, 1, 2)});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayedExporter exporter(c.name, [&](PlayedExporter& self) {
      std::optional<uint32_t> id = self.next_request();
      if (!id) return;
      EXPECT_TRUE(self.send(c.before(*id)));
      self.send(joined({response(*id, pattern(8, 7))}));  // the reply, which a caller that went on would take
    });
    std::shared_ptr<CallTarget> target = remote_exporter(exporter.address());
    EXPECT_EQ(call(*target, 3).result, RPC_S_CALL_FAILED);
    EXPECT_FALSE(target->connected(kIpid)) << "the connection goes on after bytes that cannot be trusted";
  }
}

}  // namespace
}  // namespace innkeep::test
