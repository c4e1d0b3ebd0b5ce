/*
 * Ties httplib's listener to the gate and the lanes. The listening thread hands each accepted
 * connection to the gate, which reads and checks its head; the request then goes to the lane for
 * short or for long requests. A lane thread runs httplib's parser and routes over a GatedStream,
 * which replays the bytes the gate has read before it turns to the socket. Construction binds the
 * port, start() begins to accept, and stop() takes the stages down in the order a connection
 * passes them.
 */
#include "web_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "web_api.h"

namespace innkeep::desktop {
namespace {

constexpr size_t api_threads = 8, api_queue = 256;
// Event streams and waits: each holds its thread for as long as it lasts.
constexpr size_t long_threads = 64;
constexpr int read_limit_ms = 10000, write_limit_ms = 10000;

// httplib's accepting thread hands every connection on at once, so it needs no pool.
class AtOnce : public httplib::TaskQueue {
 public:
  // Runs the task on the accepting thread itself, which is fine only while the task is short: here
  // it just passes the connection to the gate.
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// A connection as httplib reads and writes it: first what the gate read, then the socket, each
// read and write bounded in time.
class GatedStream : public httplib::Stream {
 public:
  GatedStream(int fd, std::string read) : fd_(fd), read_(std::move(read)) {}

  bool is_readable() const override { return at_ < read_.size() || ready(POLLIN, read_limit_ms); }
  bool is_writable() const override { return ready(POLLOUT, write_limit_ms); }
  // Gives out what the gate read before it touches the socket, and does not wait to fill the
  // buffer: with 50 bytes left and room for 4096 it returns 50. A time limit that runs out gives
  // -1.
  ssize_t read(char* ptr, size_t size) override {
    if (at_ < read_.size()) {
      size_t n = std::min(size, read_.size() - at_);
      std::memcpy(ptr, read_.data() + at_, n);
      at_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!ready(POLLIN, read_limit_ms)) return -1;
    return ::recv(fd_, ptr, size, 0);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE could
    // end the process.
    return ::send(fd_, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  bool ready(short events, int limit_ms) const {
    pollfd entry{fd_, events, 0};
    int n;
    // A signal restarts the wait with the full limit.
    while ((n = ::poll(&entry, 1, limit_ms)) < 0 && errno == EINTR) {
    }
    return n == 1 && (entry.revents & events) != 0;
  }
  void address(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in in{};
    socklen_t size = sizeof in;
    char text[INET_ADDRSTRLEN] = "";
    // When the call fails, the address stays empty and the port 0.
    if (name(fd_, reinterpret_cast<sockaddr*>(&in), &size) == 0) ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(in.sin_port);
  }

  const int fd_;
  const std::string read_;
  size_t at_ = 0;
};

// The connection whose request this thread serves.
thread_local int serving_fd = -1;

// Looks without waiting. A peer that has only shut down its sending side counts as gone too. On a
// thread that serves nothing the descriptor is -1, which poll skips, so the answer is false.
bool serving_gone() {
  pollfd entry{serving_fd, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool is_long(const RequestHead& head) { return head.path == "/api/events" || head.path == "/api/wait"; }

}  // namespace

// The socket is listening already; calling listen again changes only the length of its backlog.
void WebServer::Http::widen_backlog() { ::listen(svr_sock_, 128); }

void WebServer::Http::serve(AdmittedRequest& request) {
  GatedStream stream(request.fd.get(), std::move(request.read));
  bool closed = false;
  serving_fd = request.fd.get();
  // The true asks httplib to close after this one request: a second one on the same connection
  // would not have passed the gate.
  process_request(stream, true, closed, nullptr);
  serving_fd = -1;
}

// Takes over httplib's socket. Despite the name nothing is closed here: the UniqueFd now owns it.
bool WebServer::Http::process_and_close_socket(socket_t sock) {
  accepted(UniqueFd(sock));
  return true;
}

WebServer::WebServer(WindowStore& store, const std::string& token, const std::string& web_folder,
                     std::function<void()> stop, GateLimits limits) {
  http_.new_task_queue = [] { return new AtOnce; };
  port_ = http_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  http_.widen_backlog();
  // Comes after the bind, because the Host and Origin the guard expects contain the port.
  guard_.emplace(token, port_);
  install_web_api(http_, store, *guard_, web_folder, std::move(stop), serving_gone);
  auto serve = [this](AdmittedRequest& request) { http_.serve(request); };
  api_lane_.emplace(api_threads, api_queue, serve);
  // With no queue, a 65th stream or wait is refused at once rather than left behind ones that may
  // last an hour. Its own lane keeps long requests from using up the API's threads.
  long_lane_.emplace(long_threads, 0, serve);
  gate_.emplace(
      *guard_,
      [this](UniqueFd fd, std::string read, const RequestHead& head) {
        AdmittedRequest request{std::move(fd), std::move(read)};
        RequestLane& lane = is_long(head) ? *long_lane_ : *api_lane_;
        // A refused offer leaves the request as it was, so its connection is still open for the
        // 503 and closes when `request` goes out of scope.
        if (!lane.offer(request))
          answer_refusal(request.fd.get(), 503,
                         is_long(head) ? "too many event streams and waits at once" : "too many requests at once");
      },
      limits);
  http_.accepted = [this](UniqueFd fd) { gate_->take(std::move(fd)); };
}

WebServer::~WebServer() { stop(); }

void WebServer::start() {
  thread_ = std::thread([this] { http_.listen_after_bind(); });
}

void WebServer::stop() {
  if (stopped_) return;
  stopped_ = true;
  int listening = http_.take_socket();
  // Shut down, not closed, while the thread may still be about to accept on it: a closed
  // number could be reused by then.
  if (listening >= 0) ::shutdown(listening, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listening >= 0) ::close(listening);
  // The listening thread has ended, so the gate gets no new connections; once the gate has stopped
  // too, nothing more is offered to the lanes.
  gate_->stop();
  long_lane_->stop();
  api_lane_->stop();
}

}  // namespace innkeep::desktop
