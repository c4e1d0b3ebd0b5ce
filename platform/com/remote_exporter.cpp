#include "remote_exporter.h"

#include <innkeep/apartment.h>
#include <innkeep/entry_guard.h>
#include <innkeep/failure.h>
#include <innkeep/internal/queue_signal.h>
#include <innkeep/internal/queue_watch.h>
#include <innkeep/marshal.h>
#include <innkeep/packet_connection.h>
#include <innkeep/thread.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "rpc_channel.h"
#include "rpc_fragments.h"
#include "sent_call.h"

namespace innkeep::com {
namespace {

// A reply's fragments as they arrive, joined; whole once its last is in.
struct Reply {
  rpc_fragment_joiner joiner;
  std::optional<rpc_packet> whole;
};

struct Connection {
  explicit Connection(UniqueFd fd) : packets(std::move(fd), rpc_packet_format) {}
  PacketConnection packets;
  // The replies of the calls under way on this connection (its thread's call, those nested
  // inside it, and those it sent without waiting), by call id, as their fragments arrive: read by
  // the call they answer or by one nested inside it, for that one to take. A packet for any other
  // call is no reply.
  std::map<uint32_t, std::unique_ptr<Reply>> replies;
  // Calls sent without waiting, until their replies come: while there are any, the thread's
  // waits watch the connection, and whatever reads a reply ends its call.
  std::map<uint32_t, std::shared_ptr<SentCall>> sent;
  bool watched = false;
  std::atomic<bool> broken{false};

  bool answered(uint32_t call_id) const {
    auto found = replies.find(call_id);
    return found != replies.end() && found->second->whole;
  }
};
using ConnectionRef = std::shared_ptr<Connection>;

class RemoteExporter;

// The exporters a thread has a connection to: it lets them go when it ends.
struct ThreadConnections {
  std::vector<std::weak_ptr<RemoteExporter>> exporters;
  ~ThreadConnections();
};
thread_local ThreadConnections thread_connections;

// Connects and binds into `group` (0 for a new one); the group the exporter answers. Throws
// std::system_error or DecodeError.
ConnectionRef connect(const std::string& address, uint32_t& group) {
  auto connection = std::make_shared<Connection>(connect_unix(address));
  rpc_bind bind{.max_transmit = rpc_max_fragment_size,
                .max_receive = rpc_max_fragment_size,
                .association_group = group,
                .contexts = {rpc_context{0, rpc_syntax{IID_IUnknown, 0, 0}, {ndr_syntax}}}};
  uint32_t call_id = next_call_id();
  if (!connection->packets.send(
          encode_rpc_packet(rpc_packet{.type = rpc_packet_type::bind, .call_id = call_id, .body = bind})))
    throw std::system_error(std::make_error_code(std::errc::connection_reset), "the exporter closed at once");
  auto answer = connection->packets.receive();
  if (!answer) throw std::system_error(std::make_error_code(std::errc::connection_reset), "the exporter closed");
  rpc_packet packet = decode_rpc_packet(*answer);
  auto* ack = std::get_if<rpc_bind_ack>(&packet.body);
  if (ack == nullptr || packet.call_id != call_id || ack->results.size() != 1 || ack->results[0].result != 0)
    throw rpc_packet_error("the exporter did not accept the bind");
  group = ack->association_group;
  return connection;
}

class RemoteExporter final : public CallTarget, public std::enable_shared_from_this<RemoteExporter> {
 public:
  explicit RemoteExporter(std::string address) : address_(std::move(address)) {}

  // The first connection, which keeps the session; throws as connect() does.
  void open() {
    std::lock_guard lock(mutex_);
    anchor_ = connect(address_, group_);
  }

  HRESULT call(const GUID& ipid, uint16_t method, std::span<const uint8_t> arguments, OrpcReply& reply) override {
    // Until the request is written whole, the exporter cannot have read it.
    reply.did_not_execute = true;
    ConnectionRef connection = connection_of_this_thread(ipid);
    if (!connection) return RPC_S_SERVER_UNAVAILABLE;
    uint32_t call_id = next_call_id();
    std::vector<uint8_t> request = orpc_request_fragments(call_id, outgoing_causality(), ipid, method, arguments);
    connection->replies.emplace(call_id, std::make_unique<Reply>());
    // One write for all the fragments: no other call's come between them.
    std::unique_ptr<Reply> answer;
    if (connection->packets.send(request)) {
      reply.did_not_execute = false;
      answer = await(*connection, call_id);
    }
    connection->replies.erase(call_id);
    if (!answer || connection->broken) drop(connection);
    if (!answer) return RPC_S_CALL_FAILED;
    return orpc_reply_of(*answer->whole, call_id, reply);
  }

  void send(const GUID& ipid, uint16_t method, std::span<const uint8_t> arguments,
            std::shared_ptr<SentCall> sent) override {
    ConnectionRef connection = connection_of_this_thread(ipid);
    if (!connection) return sent->end(RPC_S_SERVER_UNAVAILABLE, OrpcReply{.did_not_execute = true});
    uint32_t call_id = next_call_id();
    std::vector<uint8_t> request = orpc_request_fragments(call_id, outgoing_causality(), ipid, method, arguments);
    // One write for all the fragments: no other call's come between them.
    if (!connection->packets.send(request)) {
      drop(connection);
      return sent->end(RPC_S_CALL_FAILED, OrpcReply{.did_not_execute = true});
    }
    // Only this thread reads the connection and touches its maps.
    connection->replies.emplace(call_id, std::make_unique<Reply>());
    connection->sent.emplace(call_id, std::move(sent));
    if (!connection->watched) {
      connection->watched = true;
      watch_on_this_thread(connection->packets.fd(),
                           [self = shared_from_this(), connection] { self->read_available(connection); });
    }
  }

  void post(const GUID& ipid, uint16_t method, std::span<const uint8_t> arguments) override {
    OrpcReply ignored;
    call(ipid, method, arguments, ignored);  // a socket needs no apartment to wait on
  }

  bool connected(const GUID&) override {
    std::lock_guard lock(mutex_);
    return anchor_ && !anchor_->broken;
  }
  DWORD context() const override { return MSHCTX_LOCAL; }
  std::string address() const override { return address_; }

  void forget_thread(DWORD thread) {
    std::lock_guard lock(mutex_);
    std::erase_if(threads_, [thread](const auto& entry) { return entry.first.thread == thread; });
  }

 private:
  // A connection serves one thread's calls for one apartment of the exporter, which is then the
  // only one to read it (the exporter hands a connection to its apartment's thread).
  struct Lane {
    DWORD thread;
    uint32_t apartment;
    bool operator==(const Lane&) const = default;
  };
  struct LaneHash {
    size_t operator()(const Lane& lane) const { return (size_t{lane.thread} << 32) ^ lane.apartment; }
  };

  // The calling thread's connection for the apartment that serves `ipid`, made now when there
  // is none; null when the exporter cannot be reached.
  ConnectionRef connection_of_this_thread(const GUID& ipid) {
    uint32_t apartment;
    std::memcpy(&apartment, reinterpret_cast<const uint8_t*>(&ipid) + 4, sizeof apartment);
    Lane lane{GetCurrentThreadId(), apartment};
    uint32_t group;
    {
      std::lock_guard lock(mutex_);
      if (auto found = threads_.find(lane); found != threads_.end()) return found->second;
      // The first caller takes the first connection, which is otherwise idle.
      if (anchor_ && !anchor_->broken && !anchor_taken_) {
        anchor_taken_ = true;
        threads_.emplace(lane, anchor_);
        thread_connections.exporters.push_back(weak_from_this());
        return anchor_;
      }
      group = group_;
    }
    ConnectionRef made;
    try {
      made = connect(address_, group);
    } catch (const std::exception&) {
      return nullptr;
    }
    std::lock_guard lock(mutex_);
    threads_.emplace(lane, made);
    thread_connections.exporters.push_back(weak_from_this());
    return made;
  }

  void drop(const ConnectionRef& connection) {
    connection->broken = true;
    connection->packets.shutdown();
    stop_watching(*connection);
    for (auto& [id, call] : std::exchange(connection->sent, {})) {
      connection->replies.erase(id);
      call->end(RPC_S_CALL_FAILED, {});
    }
    std::lock_guard lock(mutex_);
    std::erase_if(threads_, [&](const auto& entry) { return entry.second == connection; });
  }

  static void stop_watching(Connection& connection) {
    if (!std::exchange(connection.watched, false)) return;
    unwatch_on_thread(GetCurrentThreadId(), connection.packets.fd());
  }

  // Joins a packet into the reply it is part of. A sent call's reply, once whole, ends that call;
  // a waiting call's waits for that call to take it. Throws DecodeError for a packet that is no
  // part of a reply to a call under way.
  static void take(Connection& connection, std::span<const uint8_t> packet) {
    uint32_t answers = decode_rpc_header(packet).call_id;
    auto reply = connection.replies.find(answers);
    if (reply == connection.replies.end())
      throw rpc_packet_error("a packet of call " + std::to_string(answers) + ", which is not under way");
    reply->second->whole = reply->second->joiner.add(packet);
    auto found = connection.sent.find(answers);
    if (!reply->second->whole || found == connection.sent.end()) return;
    std::unique_ptr<Reply> whole = std::move(connection.replies.extract(answers).mapped());
    std::shared_ptr<SentCall> call = std::move(found->second);
    connection.sent.erase(found);
    if (connection.sent.empty()) stop_watching(connection);
    OrpcReply out;
    HRESULT result = guarded([&] { return orpc_reply_of(*whole->whole, answers, out); });
    call->end(result, std::move(out));
  }

  // The watch of a connection with sent calls: what it holds now.
  void read_available(const ConnectionRef& connection) {
    try {
      for (;;) {
        PacketConnection::Arrival arrival = connection->packets.receive_now();
        if (arrival.closed) return drop(connection);
        if (!arrival.packet) return;
        take(*connection, *arrival.packet);
      }
    } catch (const DecodeError&) {
      drop(connection);  // bytes that are no packet, or no part of a reply: the connection cannot go on
    }
  }

  // The whole reply to `call_id`, taken out of the connection's replies; nothing when the
  // connection ends first. The connection is broken when its bytes cannot be trusted further.
  static std::unique_ptr<Reply> await(Connection& connection, uint32_t call_id) {
    WhileWaiting pumping = current_apartment() == ApartmentKind::single_threaded ? WhileWaiting::serve_all_but_input
                                                                                 : WhileWaiting::wait_only;
    auto answered = [&] { return connection.broken || connection.answered(call_id); };
    try {
      while (!connection.answered(call_id)) {
        if (connection.broken) return nullptr;
        std::optional<std::vector<uint8_t>> packet = connection.packets.buffered();
        if (!packet) {
          wait_readable(connection.packets.fd(), pumping, answered);
          if (answered()) continue;
          packet = connection.packets.receive();
          if (!packet) {
            connection.broken = true;
            return nullptr;
          }
        }
        take(connection, *packet);
      }
      // A call this one is nested in waits on the socket alone, and so does the watch of the
      // calls sent without waiting, which shows nothing for what this one read past its reply:
      // that goes to its calls now.
      while (std::optional<std::vector<uint8_t>> packet = connection.packets.buffered()) take(connection, *packet);
    } catch (const DecodeError&) {
      connection.broken = true;  // bytes that are no packet, or no part of a reply
      if (!connection.answered(call_id)) return nullptr;
    }
    return std::move(connection.replies.extract(call_id).mapped());
  }

  const std::string address_;
  std::mutex mutex_;
  uint32_t group_ = 0;
  ConnectionRef anchor_;
  bool anchor_taken_ = false;
  std::unordered_map<Lane, ConnectionRef, LaneHash> threads_;
};

ThreadConnections::~ThreadConnections() {
  DWORD thread = GetCurrentThreadId();
  for (const auto& exporter : exporters)
    if (auto held = exporter.lock()) held->forget_thread(thread);
}

struct Exporters {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<RemoteExporter>> by_address;
};
Exporters& exporters() {
  static Exporters* instance = new Exporters;  // never destroyed: proxies may go at exit
  return *instance;
}

}  // namespace

std::shared_ptr<CallTarget> remote_exporter(const std::string& address) {
  auto& known = exporters();
  std::lock_guard lock(known.mutex);
  if (auto found = known.by_address.find(address); found != known.by_address.end())
    if (auto live = found->second.lock()) return live;
  auto made = std::make_shared<RemoteExporter>(address);
  try {
    made->open();
  } catch (const std::exception& error) {
    throw Failure(RPC_S_SERVER_UNAVAILABLE, std::string("cannot reach the object exporter: ") + error.what());
  }
  known.by_address[address] = made;
  return made;
}

}  // namespace innkeep::com
