/*
 * Holds new connections on a single thread until the head of their request is in, then answers a
 * refusal or hands the socket and the bytes read so far to admit_. take() queues a socket and
 * wakes the thread through an eventfd; run() moves it to pending_ and polls all of them together,
 * with the nearest deadline as the timeout. Only arrived_ and stopping_ are shared under mutex_;
 * pending_ belongs to the thread until stop() has joined it.
 */
#include "request_gate.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "request_head.h"
#include "web_api.h"

namespace innkeep::desktop {

namespace {

const char* reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 408: return "Request Timeout";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Refused";
  }
}

}  // namespace

// Leaves the socket open for its owner to close. The send neither waits for a slow peer, which
// would hold up every other connection of the gate, nor raises SIGPIPE for one that has gone.
void answer_refusal(int fd, int status, const std::string& message) {
  std::string body = nlohmann::json{{"error", message}}.dump();
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n";
  for (const auto& [name, value] : security_headers()) reply += name + ": " + value + "\r\n";
  reply += "\r\n" + body;
  // Small enough for any socket buffer; a peer that leaves it unread loses it.
  [[maybe_unused]] ssize_t sent = ::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

RequestGate::RequestGate(const RequestGuard& guard, Admit admit, GateLimits limits)
    : guard_(guard), admit_(std::move(admit)), limits_(limits), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_) throw std::system_error(errno, std::generic_category(), "cannot make the gate's wake-up");
  // Started last, once wake_ is known to be usable.
  thread_ = std::thread([this] { run(); });
}

RequestGate::~RequestGate() { stop(); }

void RequestGate::take(UniqueFd connection) {
  {
    std::lock_guard lock(mutex_);
    // The socket is closed as `connection` goes out of scope.
    if (stopping_) return;
    arrived_.push_back(std::move(connection));
  }
  // The eventfd adds up its writes: two arrivals before the thread wakes make 2, one read clears
  // them, and run() takes both sockets in one swap.
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

void RequestGate::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  // With nothing pending the thread polls without a timeout, so only this write gets it to look at
  // stopping_.
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  pending_.clear();
  arrived_.clear();
}

// Returns true only while the head is incomplete and the connection should go on waiting. False
// covers a peer that left, a refusal and an admission alike: the caller drops the entry.
bool RequestGate::read_from(Pending& pending) {
  char buffer[4096];
  for (;;) {
    ssize_t got = ::recv(pending.fd.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) return false;  // gone before its head was in
    pending.read.append(buffer, static_cast<size_t>(got));
    // Checked after each read, so a fast sender can grow the text to at most max_head_size + 4096
    // bytes.
    if (pending.read.size() > max_head_size) break;
  }
  // The search stops four bytes past the limit, so a head that ends later is refused as too long
  // even if its end has already been read.
  auto end = head_end(std::string_view(pending.read).substr(0, max_head_size + 4));
  if (!end) {
    if (pending.read.size() <= max_head_size) return true;  // more to come
    answer_refusal(pending.fd.get(), 431, "the request's head is too long");
    return false;
  }
  try {
    RequestHead head = guarded_parts(parse_head(std::string_view(pending.read).substr(0, *end)));
    if (auto refused = guard_.refusal(head)) {
      answer_refusal(pending.fd.get(), refused->status, refused->message);
      return false;
    }
    // Undoes the O_NONBLOCK set in run(), which served the gate's polling only.
    int flags = ::fcntl(pending.fd.get(), F_GETFL);
    ::fcntl(pending.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // The text goes along because it may already hold the start of the body behind the head.
    admit_(std::move(pending.fd), std::move(pending.read), head);
  } catch (const HeadError& error) {
    answer_refusal(pending.fd.get(), error.status, error.what());
  }
  return false;
}

void RequestGate::run() {
  std::vector<pollfd> waits;
  std::vector<UniqueFd> arrived;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // Swapped out so that the heads are read without the lock and take() is not held up.
      arrived.swap(arrived_);
    }
    for (UniqueFd& fd : arrived) {
      int flags = ::fcntl(fd.get(), F_GETFL);
      ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
      // The deadline is fixed here and later bytes do not extend it, so a head sent in drips still
      // times out.
      Pending pending{std::move(fd), {}, std::chrono::steady_clock::now() + limits_.head_time};
      // A head that is already in (as on loopback it mostly is) is dealt with at once.
      if (!read_from(pending)) continue;
      // Full: the longest waiting goes, so a crowd of silent connections cannot keep a new one out.
      if (pending_.size() == limits_.pending_heads) pending_.pop_front();
      pending_.push_back(std::move(pending));
    }
    arrived.clear();
    auto now = std::chrono::steady_clock::now();
    std::erase_if(pending_, [&](Pending& p) {
      if (p.deadline > now) return false;
      answer_refusal(p.fd.get(), 408, "the request's head did not come in time");
      return true;
    });
    waits.assign(1, pollfd{wake_.get(), POLLIN, 0});
    for (const Pending& p : pending_) waits.push_back(pollfd{p.fd.get(), POLLIN, 0});
    int timeout = -1;
    if (!pending_.empty()) {
      auto first = std::min_element(pending_.begin(), pending_.end(),
                                    [](const Pending& a, const Pending& b) { return a.deadline < b.deadline; });
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first->deadline - now).count();
      // The cast drops the fraction of a millisecond, so one is added: 2.7 ms left gives 2 + 1 =
      // 3. Without it the poll could return just before the deadline, again and again.
      timeout = static_cast<int>(std::max<long long>(left, 0) + 1);
    }
    // A failed poll leaves every revents at 0: the loop simply goes round again.
    ::poll(waits.data(), waits.size(), timeout);
    if ((waits[0].revents & POLLIN) != 0) {
      // Reading resets the counter; otherwise every later poll would return at once.
      uint64_t count = 0;
      [[maybe_unused]] ssize_t got = ::read(wake_.get(), &count, sizeof count);
    }
    // Polled in the order of pending_, which only this thread changes.
    std::deque<Pending> waiting;
    // waits[0] is the wake-up, so entry i is at i + 1. Hang-ups and errors count as ready too, as
    // the read then finds out that the peer has gone. Entries are kept in their order, which
    // leaves the longest waiting at the front for the eviction above.
    for (size_t i = 0; i < pending_.size(); ++i) {
      bool ready = (waits[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      if (!ready || read_from(pending_[i])) waiting.push_back(std::move(pending_[i]));
    }
    pending_.swap(waiting);
  }
}

}  // namespace innkeep::desktop
