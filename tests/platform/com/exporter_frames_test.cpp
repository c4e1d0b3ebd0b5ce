// The object exporter of another process, spoken to directly on the socket its reference names:
// bytes that are no call get a fault or the end of their connection, never the end of the
// exporter; a connection left half-way holds up nobody; and proper clients go on being served.
#include <innkeep/bstr.h>
#include <innkeep/packet_connection.h>
#include <innkeep/utf8.h>

#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cross_process_fixture.h"
#include "object_reference.h"
#include "orpc_header.h"
#include "rpc_packet.h"

namespace innkeep::test {
namespace {

using com::rpc_packet;
using com::rpc_packet_type;

// The Unix-domain socket a reference names its exporter by.
std::string exporter_socket(const std::vector<uint8_t>& reference) {
  auto decoded = com::decode_object_reference(reference);
  const auto& standard = std::get<com::standard_reference>(decoded.reference.body);
  for (const com::string_binding& binding : standard.resolver.strings) {
    if (binding.tower_id != com::tower_unix_socket) continue;
    std::string path;
    for (char16_t unit : binding.address) utf8::append(unit, path);
    return path;
  }
  ADD_FAILURE() << "the reference names no Unix-domain socket";
  return {};
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// What the exporter made of what a connection sent.
enum class Answer { fault, closed, response, something_else };

const char* name_of(Answer answer) {
  switch (answer) {
    case Answer::fault: return "a fault";
    case Answer::closed: return "the connection closed";
    case Answer::response: return "a response";
    default: return "something else";
  }
}

// A connection that sends whatever bytes it is given and reads whole packets back, every wait
// bounded.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) : fd_(connect_unix(path)) {}

  // Sends until everything is written, the exporter answers or it closes: an exporter that
  // stops reading once it has refused the bytes must not hold the test up. False when it
  // answered or closed before all was sent.
  bool send(std::span<const uint8_t> bytes) {
    auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!bytes.empty()) {
      pollfd entry{fd_.get(), POLLOUT | POLLIN, 0};
      int ready = ::poll(&entry, 1, remaining_ms(deadline));
      if (ready <= 0) {
        ADD_FAILURE() << "the exporter neither reads nor answers";
        return false;
      }
      if (entry.revents & (POLLIN | POLLHUP | POLLERR)) return false;
      ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return false;
      }
      bytes = bytes.subspan(static_cast<size_t>(sent));
    }
    return true;
  }
  void end_sending() { ::shutdown(fd_.get(), SHUT_WR); }
  // The packet the last answer() read.
  const std::vector<uint8_t>& last() const { return last_; }

  // Binds the connection for `iid` in the NDR transfer syntax, as every caller does first; true
  // when the exporter acknowledged it.
  bool bind(REFIID iid) {
    if (!send(bind_packet(iid))) return false;
    if (answer() != Answer::something_else) return false;
    return com::decode_rpc_header(last_).type == rpc_packet_type::bind_ack;
  }
  static std::vector<uint8_t> bind_packet(REFIID iid) {
    return com::encode_rpc_packet(
        rpc_packet{.type = rpc_packet_type::bind,
                   .call_id = 1,
                   .body = com::rpc_bind{.max_transmit = 0xFFFF,
                                         .max_receive = 0xFFFF,
                                         .contexts = {com::rpc_context{.abstract_syntax = {iid, 0, 0},
                                                                       .transfer_syntaxes = {com::ndr_syntax}}}}});
  }

  // The exporter's answer: its next packet, or the end of the connection. Fails the test when
  // none comes within the bound.
  Answer answer() {
    auto deadline = std::chrono::steady_clock::now() + kBound;
    for (;;) {
      try {
        if (auto packet = reader_.next()) {
          last_ = std::move(*packet);
          return classify(last_);
        }
      } catch (const PacketError&) {
        return Answer::something_else;
      }
      pollfd entry{fd_.get(), POLLIN, 0};
      if (::poll(&entry, 1, remaining_ms(deadline)) <= 0) {
        ADD_FAILURE() << "the exporter neither answered nor closed the connection";
        return Answer::something_else;
      }
      uint8_t buffer[65536];
      ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      if (got <= 0) return Answer::closed;  // an end, or a reset
      reader_.feed(buffer, static_cast<size_t>(got));
    }
  }

 private:
  static Answer classify(const std::vector<uint8_t>& packet) {
    try {
      rpc_packet decoded = com::decode_rpc_packet(packet);
      if (std::holds_alternative<com::rpc_response>(decoded.body)) return Answer::response;
      auto* fault = std::get_if<com::rpc_fault>(&decoded.body);
      return fault && FAILED(fault->status) ? Answer::fault : Answer::something_else;
    } catch (const DecodeError&) {
      return Answer::something_else;
    }
  }

  UniqueFd fd_;
  PacketReader reader_{com::rpc_packet_format};
  std::vector<uint8_t> last_;
};

std::vector<uint8_t> request(std::optional<GUID> ipid, uint16_t method, bool orpc_header = true,
                             std::span<const uint8_t> arguments = {}) {
  byte_writer body;
  if (orpc_header) {
    com::encode_orpc_this(body, com::orpc_this{});
    body.align(8);
  }
  body.raw(arguments);
  return com::encode_rpc_packet(rpc_packet{.type = rpc_packet_type::request,
                                           .call_id = 7,
                                           .body = com::rpc_request{.alloc_hint = static_cast<uint32_t>(body.size()),
                                                                    .method = method,
                                                                    .object = ipid,
                                                                    .body = body.bytes()}});
}

std::vector<uint8_t> with_byte(std::vector<uint8_t> packet, size_t at, uint8_t value) {
  packet.at(at) = value;
  return packet;
}

std::vector<uint8_t> with_fragment_length(std::vector<uint8_t> packet, uint16_t length) {
  std::memcpy(packet.data() + 8, &length, sizeof length);
  return packet;
}

std::vector<uint8_t> cut(std::vector<uint8_t> packet, size_t size) {
  packet.resize(size);
  return packet;
}

// A call whose fragments go on past any bound a receiver may keep for one call: each fragment
// full, none the last.
std::vector<uint8_t> endless_call(const GUID& ipid) {
  constexpr size_t kBytes = 64 * 1024 * 1024;
  std::vector<uint8_t> bytes;
  // What fills a packet of 65535 bytes after the header, the request's fields and the object id.
  std::vector<uint8_t> filler(65535 - com::rpc_header_size - 8 - sizeof(GUID), 0xAB);
  for (uint8_t flags = com::rpc_flag::first_fragment; bytes.size() < kBytes; flags = 0) {
    auto fragment = com::encode_rpc_packet(
        rpc_packet{.type = rpc_packet_type::request,
                   .flags = flags,
                   .call_id = 9,
                   .body = com::rpc_request{.alloc_hint = kBytes, .method = 3, .object = ipid, .body = filler}});
    bytes.insert(bytes.end(), fragment.begin(), fragment.end());
  }
  return bytes;
}

// ITestCombiner::Combine(a, b, a null text) as the test proxy/stub library writes it, and the sum
// its reply carries after the ORPC header.
std::vector<uint8_t> combine(const GUID& ipid, uint32_t a, uint32_t b) {
  byte_writer arguments;
  arguments.u32(a);
  arguments.u32(b);
  arguments.u32(0);  // a null text
  return request(ipid, 3, true, arguments.bytes());
}

std::optional<uint32_t> sum_of(const std::vector<uint8_t>& reply) {
  rpc_packet packet = com::decode_rpc_packet(reply);
  auto* response = std::get_if<com::rpc_response>(&packet.body);
  if (response == nullptr) return std::nullopt;
  size_t at = (com::decode_orpc_that(response->body).size + 7) / 8 * 8;
  if (at + 4 > response->body.size()) return std::nullopt;
  uint32_t sum;
  std::memcpy(&sum, response->body.data() + at, sizeof sum);
  return sum;
}

// Framing the exporter cannot read on from ends the connection; a packet it reads whole but
// cannot serve gets a fault, and the connection goes on.
enum class Expected { closed, fault, either };

struct BadBytes {
  const char* what;
  std::vector<uint8_t> bytes;
  Expected expected;
  bool then_end = false;  // the client ends its sending after the bytes
  bool bound = true;      // sent after the connection's bind
};

TEST_F(CrossProcess, TheExporterRefusesBadFramesAndGoesOnServing) {
  ExportServer server(Served{.object = "gate", .count = 2});
  ComPtr<ITestCombiner> before = imported<ITestCombiner>(server, 0);
  ASSERT_TRUE(before);
  const std::string socket = exporter_socket(server.reference(0));
  ASSERT_FALSE(socket.empty());
  const GUID ipid =
      std::get<com::standard_reference>(com::decode_object_reference(server.reference(0)).reference.body).ipid;
  const GUID unknown_ipid{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  const std::vector<uint8_t> call = request(ipid, 3);

  // Half a header after a bind, left so while everything else goes on.
  RawConnection stalled(socket);
  ASSERT_TRUE(stalled.bind(IID_ITestCombiner));
  ASSERT_TRUE(stalled.send(cut(call, 10)));

  const BadBytes cases[] = {
      {"half a header", cut(call, 10), Expected::closed, true},
      {"a request cut inside its body", cut(call, call.size() - 4), Expected::closed, true},
      {"a fragment length shorter than a header", with_fragment_length(call, 8), Expected::closed},
      {"an unknown packet type", with_byte(call, 2, 99), Expected::closed},
      {"a protocol version of another kind", with_byte(call, 0, 4), Expected::closed},
      {"a request too short for its own fields", cut(with_fragment_length(call, 16), 16), Expected::either},
      {"a reply sent to the exporter",
       com::encode_rpc_packet(rpc_packet{.type = rpc_packet_type::response, .call_id = 7, .body = com::rpc_response{}}),
       Expected::either},
      {"a call in fragments past any bound", endless_call(ipid), Expected::either},
      {"a request naming no interface pointer id", request(std::nullopt, 3), Expected::fault},
      {"a request without its ORPC header", request(ipid, 3, false), Expected::fault},
      {"a request naming an unknown interface pointer id", request(unknown_ipid, 3), Expected::fault},
      {"a method past the interface's own", request(ipid, 200), Expected::fault},
      {"a second bind", RawConnection::bind_packet(IID_ITestCombiner), Expected::either},
      {"a call before any bind", combine(ipid, 1, 2), Expected::fault, false, false},
  };
  for (const BadBytes& c : cases) {
    RawConnection connection(socket);
    if (c.bound) {
      ASSERT_TRUE(connection.bind(IID_ITestCombiner)) << c.what;
    }
    bool whole = connection.send(c.bytes);
    if (c.then_end) connection.end_sending();
    Answer answer = connection.answer();
    if (c.expected == Expected::either)
      EXPECT_TRUE(answer == Answer::fault || answer == Answer::closed) << c.what << ": " << name_of(answer);
    else
      EXPECT_EQ(answer, c.expected == Expected::fault ? Answer::fault : Answer::closed)
          << c.what << ": " << name_of(answer);
    if (answer != Answer::fault || !whole) continue;
    // The connection that got the fault is served as before (unless the fault came before all
    // was sent, and so where a packet may still be half-way).
    if (!c.bound) {
      ASSERT_TRUE(connection.bind(IID_ITestCombiner)) << c.what;
    }
    ASSERT_TRUE(connection.send(combine(ipid, 20, 22))) << c.what;
    ASSERT_EQ(connection.answer(), Answer::response) << c.what;
    EXPECT_EQ(sum_of(connection.last()), 42u) << c.what;
  }

  LONG sum = 0;
  BSTR joined = nullptr;
  EXPECT_EQ(before->Combine(2, 3, nullptr, &sum, &joined), S_OK) << "a client connected before";
  EXPECT_EQ(sum, 5);
  SysFreeString(joined);
  ComPtr<ITestCombiner> after = imported<ITestCombiner>(server, 1);
  ASSERT_TRUE(after);
  joined = nullptr;
  EXPECT_EQ(after->Combine(3, 4, nullptr, &sum, &joined), S_OK) << "a client connecting after";
  EXPECT_EQ(sum, 7);
  SysFreeString(joined);
}

}  // namespace
}  // namespace innkeep::test
