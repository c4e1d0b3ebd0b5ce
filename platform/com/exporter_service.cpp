#include "exporter_service.h"

#include <innkeep/entry_guard.h>
#include <innkeep/internal/queue_watch.h>
#include <innkeep/message_queue.h>
#include <innkeep/packet_connection.h>
#include <innkeep/root.h>
#include <innkeep/thread.h>
#include <innkeep/unix_listener.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "object_exporter.h"
#include "orpc_header.h"
#include "remote_unknown.h"
#include "rpc_channel.h"
#include "rpc_fragments.h"

namespace innkeep::com {
namespace {

// The bind results of DCE RPC: a context with no transfer syntax the exporter speaks.
constexpr uint16_t kProviderRejection = 2;
constexpr uint16_t kTransferSyntaxesNotSupported = 2;

// Removes the sockets of exporters whose process has gone: nobody listens on them any more.
void remove_dead_sockets(const std::string& run) {
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator(run, failed)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("exporter-") || !name.ends_with(".sock")) continue;
    try {
      connect_unix(entry.path().string());
    } catch (const std::system_error& error) {
      if (error.code() == std::errc::connection_refused) std::filesystem::remove(entry.path(), failed);
    }
  }
}

std::string socket_path() {
  char name[48];
  std::snprintf(name, sizeof name, "/exporter-%016llx.sock", static_cast<unsigned long long>(exporter_id()));
  std::string run = run_path();
  remove_dead_sockets(run);
  return run + name;
}

// The fault of a request refused before any apartment had it.
std::vector<uint8_t> fault(uint32_t call_id, HRESULT status) { return orpc_fault_packet(call_id, status, false); }

struct Connection {
  explicit Connection(UniqueFd fd) : packets(std::move(fd), rpc_packet_format) {}
  PacketConnection packets;
  Session session = 0;  // 0 until it binds
  // Read by an STA's thread instead of a reader of its own; changed under `handing_over`.
  std::atomic<bool> adopted{false};
  std::mutex handing_over;
  std::atomic<bool> closed{false};
  // The request coming in, joined as its fragments come: the joiner's bound is what the
  // connection holds of a call at most. Used by whichever thread reads the connection.
  std::unique_ptr<rpc_fragment_joiner> joiner;
};
using ConnectionRef = std::shared_ptr<Connection>;

// What a packet does to its connection's reading.
enum class Next { read_on, handed_over, end };

class Service {
 public:
  Service() : path_(socket_path()), listener_(path_) {
    accepting_ = std::thread([this] { accept_connections(); });
  }

  const std::string& address() const { return path_; }

  // Takes no more connections and lets its socket go; those it has are still served.
  void stop_listening() {
    listener_.stop();
    accepting_.join();
    if (listener_.holds_path()) ::unlink(path_.c_str());
  }

 private:
  struct Reader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void accept_connections() {
    while (auto peer = listener_.accept()) start_reader(std::make_shared<Connection>(std::move(peer->fd)));
  }

  void start_reader(const ConnectionRef& connection) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    join_finished_readers();
    readers_.push_back(Reader{std::thread([this, connection, done] {
                                read_calls(connection);
                                done->store(true);
                              }),
                              done});
  }

  void join_finished_readers() {
    for (auto reader = readers_.begin(); reader != readers_.end();) {
      if (!reader->done->load()) {
        ++reader;
        continue;
      }
      reader->thread.join();
      reader = readers_.erase(reader);
    }
  }

  // A reader's loop: until the connection ends, or an STA's thread takes it over.
  void read_calls(const ConnectionRef& connection) {
    try {
      while (auto packet = connection->packets.receive()) {
        Next next = take(connection, *packet);
        if (next == Next::handed_over) return;
        if (next == Next::end) break;
      }
    } catch (const std::exception&) {
      // Bytes that are no packet of the protocol: the stream cannot be trusted further.
    }
    close(connection);
  }

  // On the adopting STA's thread, when the connection is readable: what is there now.
  void read_available(const ConnectionRef& connection) {
    if (!connection->adopted) return;  // taken back when the STA ended
    try {
      for (;;) {
        PacketConnection::Arrival arrival = connection->packets.receive_now();
        if (arrival.closed) break;
        if (!arrival.packet) return;
        if (take(connection, *arrival.packet) == Next::end) break;
      }
    } catch (const std::exception&) {
    }
    unwatch_on_thread(GetCurrentThreadId(), connection->packets.fd());
    close(connection);
  }

  void close(const ConnectionRef& connection) {
    if (connection->closed.exchange(true)) return;
    connection->packets.shutdown();
    if (connection->session != 0) leave(connection->session);
  }

  Next take(const ConnectionRef& connection, std::vector<uint8_t>& bytes) {
    rpc_header header = decode_rpc_header(bytes);
    switch (header.type) {
      case rpc_packet_type::bind: return bind(*connection, bytes, header.call_id) ? Next::read_on : Next::end;
      case rpc_packet_type::request:
        if (connection->session == 0)
          return connection->packets.send(fault(header.call_id, RPC_S_PROTOCOL_ERROR)) ? Next::read_on : Next::end;
        return take_fragment(connection, bytes);
      case rpc_packet_type::co_cancel:
      case rpc_packet_type::orphaned: return Next::read_on;  // a call is never taken back once delivered
      default: return Next::end;                             // what only an exporter sends, or a second bind
    }
  }

  bool bind(Connection& connection, std::span<const uint8_t> bytes, uint32_t call_id) {
    if (connection.session != 0) return false;
    rpc_packet packet = decode_rpc_packet(bytes);
    const auto& request = std::get<rpc_bind>(packet.body);
    connection.session = join(request.association_group);
    rpc_bind_ack ack{.max_transmit = rpc_max_fragment_size,
                     .max_receive = rpc_max_fragment_size,
                     .association_group = connection.session};
    for (const rpc_context& context : request.contexts) {
      bool speaks = std::find(context.transfer_syntaxes.begin(), context.transfer_syntaxes.end(), ndr_syntax) !=
                    context.transfer_syntaxes.end();
      ack.results.push_back(speaks ? rpc_bind_result{0, 0, ndr_syntax}
                                   : rpc_bind_result{kProviderRejection, kTransferSyntaxesNotSupported, {}});
    }
    return connection.packets.send(
        encode_rpc_packet(rpc_packet{.type = rpc_packet_type::bind_ack, .call_id = call_id, .body = ack}));
  }

  // A fragment of a request; the call goes on once its last is in. Throws rpc_packet_error for
  // one that is no part of the call coming in, which ends the connection.
  Next take_fragment(const ConnectionRef& connection, std::vector<uint8_t>& bytes) {
    if (!connection->joiner) connection->joiner = std::make_unique<rpc_fragment_joiner>();
    std::optional<rpc_packet> whole = connection->joiner->add(bytes);
    if (!whole) return Next::read_on;
    // The call leaves the connection before it is routed: once the connection is handed over,
    // the STA's thread reads the next call, perhaps before this one returns.
    std::unique_ptr<rpc_fragment_joiner> joined = std::move(connection->joiner);
    // A call of several fragments goes on as this process's encoder writes it, in full ones:
    // however small the peer cut them, what the call holds is its body and a header per 64 KiB.
    return route(connection, *whole, joined->fragments() == 1 ? std::move(bytes) : encode_rpc_fragments(*whole));
  }

  // Hands the call to its object's apartment, whose thread sends the reply. The first call for
  // an STA hands the connection over to that STA's thread as well: the calls that follow (from
  // one thread of the peer, most likely for the same objects) wake it directly.
  Next route(const ConnectionRef& connection, const rpc_packet& packet, std::vector<uint8_t> fragments) {
    uint32_t call_id = packet.call_id;
    std::shared_ptr<Apartment> apartment;
    CallRequest request;
    try {
      auto& call = std::get<rpc_request>(packet.body);
      if (!call.object) throw rpc_packet_error("a request that names no interface pointer id");
      apartment = apartment_serving_ipid(*call.object);
      request.causality = decode_orpc_this(call.body).header.causality;
    } catch (...) {
      bool sent = connection->packets.send(fault(call_id, escaped_failure(RPC_E_INVALID_DATA).result));
      return sent ? Next::read_on : Next::end;
    }
    if (!apartment) return connection->packets.send(fault(call_id, RPC_E_DISCONNECTED)) ? Next::read_on : Next::end;
    request.body = std::move(fragments);
    ServingClaim claim;
    apartment->deliver(std::move(request), claim.server(connection->session),
                       [connection, call_id, claim](CallReply reply) {
                         if (FAILED(reply.result))
                           reply.body = orpc_fault_packet(call_id, reply.result, !claim.give_up());
                         // One write for all the reply's fragments: no other reply's come between them.
                         connection->packets.send(reply.body);
                       });
    return !connection->adopted && apartment->kind() == ApartmentKind::single_threaded &&
                   hand_over(connection, *apartment)
               ? Next::handed_over
               : Next::read_on;
  }

  // The STA's thread reads the connection from now on; when the STA ends, a reader of its own
  // takes it back. The STA ends on its own thread, which is where the connection is read.
  bool hand_over(const ConnectionRef& connection, Apartment& apartment) {
    DWORD thread = apartment.thread();
    int fd = connection->packets.fd();
    std::lock_guard lock(connection->handing_over);
    // The hook holds the connection weakly: one that closed before its STA ended is let go.
    std::weak_ptr<Connection> weak = connection;
    if (!apartment.on_teardown([this, weak, thread, fd] {
          ConnectionRef held = weak.lock();
          if (!held) return;
          std::lock_guard held_lock(held->handing_over);
          if (!held->adopted) return;
          unwatch_on_thread(thread, fd);
          held->adopted = false;
          if (!held->closed) start_reader(held);
        }))
      return false;
    connection->adopted = true;
    if (!watch_on_thread(thread, fd, [this, connection] { read_available(connection); })) {
      connection->adopted = false;
      return false;
    }
    // Packets this reader already took off the socket, which no readiness will announce.
    post_work(thread, [this, connection] { read_available(connection); });
    return true;
  }

  // The session of a bind: the group it names, or a new one.
  Session join(uint32_t group) {
    std::lock_guard lock(mutex_);
    if (group == 0) {
      do group = next_group_++;
      while (group == 0 || groups_.count(group) > 0);
    }
    ++groups_[group];
    return group;
  }

  void leave(Session session) {
    {
      std::lock_guard lock(mutex_);
      auto found = groups_.find(session);
      if (found == groups_.end() || --found->second > 0) return;
      groups_.erase(found);
    }
    end_session(session);
  }

  const std::string path_;
  UnixListener listener_;
  std::mutex mutex_;
  std::list<Reader> readers_;
  std::map<Session, unsigned> groups_;  // open connections per association group
  uint32_t next_group_ = 1;
  std::thread accepting_;
};

}  // namespace

std::string exporter_address() {
  static std::mutex mutex;
  // Never destroyed: their threads serve other processes for as long as this one runs.
  static Service* service = nullptr;
  static auto* retired = new std::vector<Service*>;  // still serving the connections they have
  static uint64_t generation = 0;
  std::lock_guard lock(mutex);
  // The socket lives in the root's run/: a process that moves to another root (a test does)
  // listens there from then on.
  uint64_t now = root_generation();
  if (service == nullptr || now != generation) {
    auto* started = new Service;
    if (service != nullptr) {
      service->stop_listening();
      retired->push_back(service);
    }
    service = started;
    generation = now;
  }
  return service->address();
}

}  // namespace innkeep::com
