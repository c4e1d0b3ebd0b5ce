/*
 * Accepts connections on one thread and serves each on a reader thread of its own, which passes
 * the parsed messages to the store. When a connection ends, its reader makes the store forget the
 * process and marks the entry as ended. The accept loop joins such readers when the next peer
 * arrives, and stop() joins the rest. mutex_ guards the list and stopping_, and readers are joined
 * outside it.
 */
#include "process_listener.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>

#include "window_message.h"

namespace innkeep::desktop {
namespace {

// A process that does not read what the desktop tells it for this long is cut off, so one stuck
// process cannot hold the store (which tells processes while it holds its lock).
constexpr timeval send_limit{10, 0};

void refused(pid_t pid, uid_t uid) {
  std::fprintf(stderr, "desktop: refused a connection from process %d of user %u\n", static_cast<int>(pid),
               static_cast<unsigned>(uid));
}

}  // namespace

ProcessListener::ProcessListener(const std::string& path, WindowStore& store)
    : store_(store), listener_(path, refused) {}

ProcessListener::~ProcessListener() { stop(); }

void ProcessListener::start() {
  acceptor_ = std::thread([this] { accept_loop(); });
}

void ProcessListener::stop() {
  // The acceptor goes first, so that no connection can be added once the list is emptied below. A
  // repeated call, as from the destructor, finds nothing left to join.
  listener_.stop();
  if (acceptor_.joinable()) acceptor_.join();
  std::list<Connection> ending;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // A reader may be blocked in receive(); without the disconnect the join below could wait for
    // as long as the peer stays.
    for (Connection& connection : connections_) connection.process->disconnect();
    // Splicing moves the list nodes, not the Connection objects, so the reference each reader
    // holds stays valid.
    ending.splice(ending.end(), connections_);
  }
  for (Connection& connection : ending) connection.reader.join();
}

void ProcessListener::join_ended() {
  std::list<Connection> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      // Taken before the splice, after which `it` belongs to the other list.
      auto next = std::next(it);
      if (it->ended) ended.splice(ended.end(), connections_, it);
      it = next;
    }
  }
  for (Connection& connection : ended) connection.reader.join();
}

void ProcessListener::accept_loop() {
  while (auto peer = listener_.accept()) {
    join_ended();
    ::setsockopt(peer->fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    std::lock_guard lock(mutex_);
    if (stopping_) break;
    // Filled in and given its thread under the lock, so stop() does not meet an entry without a
    // reader to join.
    Connection& connection = connections_.emplace_back();
    connection.process = std::make_shared<Process>(std::move(peer->fd), peer->pid);
    connection.reader = std::thread([this, &connection] { serve(connection); });
  }
}

void ProcessListener::serve(Connection& connection) {
  const std::shared_ptr<Process>& process = connection.process;
  try {
    while (auto payload = process->receive()) {
      try {
        store_.receive(process, parse_process_message(*payload));
      } catch (const std::exception& error) {
        // A bad message is refused and reported; the connection and its windows stay.
        process->send(nlohmann::json{{"op", "error"}, {"message", error.what()}});
      }
    }
  } catch (const PacketError& error) {
    // Unlike a bad message, a packet error leaves the receive loop and so ends the connection.
    process->send(nlohmann::json{{"op", "error"}, {"message", error.what()}});
    std::fprintf(stderr, "desktop: closing process %d's connection: %s\n", static_cast<int>(process->pid()),
                 error.what());
  }
  store_.forget(process);
  process->disconnect();
  // Set last, so that join_ended() waits only for the thread to return.
  connection.ended = true;
}

}  // namespace innkeep::desktop
