#pragma once
// A process on the other end of a socket pair, as the desktop's store sees one.
#include <innkeep/desktop_protocol.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "window_message.h"
#include "window_store.h"

namespace innkeep::test {

// A process on the other end of a socket pair, reading what the desktop tells it.
class FakeProcess {
  using json = nlohmann::json;
  using Process = innkeep::desktop::Process;
  using WindowStore = innkeep::desktop::WindowStore;

 public:
  FakeProcess() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    process = std::make_shared<Process>(innkeep::UniqueFd(fds[0]), 4242);
    theirs_ = innkeep::UniqueFd(fds[1]);
  }
  void tell(WindowStore& store, const std::string& payload) {
    store.receive(process, innkeep::desktop::parse_process_message(payload));
  }
  // The next message, waited for with a generous bound.
  json next_message() {
    while (true) {
      if (auto packet = reader_.next()) return json::parse(innkeep::desktop::packet_payload(*packet));
      if (!readable(10000)) throw std::runtime_error("the desktop said nothing in time");
      char buffer[4096];
      ssize_t got = ::recv(theirs_.get(), buffer, sizeof buffer, 0);
      if (got <= 0) throw std::runtime_error("the desktop closed the connection");
      reader_.feed(buffer, static_cast<size_t>(got));
    }
  }
  // The desktop writes while it handles an action, so what it has not written by now it never will.
  bool told_nothing() { return !reader_.next() && !readable(0); }
  std::shared_ptr<Process> process;

 private:
  bool readable(int milliseconds) {
    pollfd ready{theirs_.get(), POLLIN, 0};
    return ::poll(&ready, 1, milliseconds) == 1;
  }

  innkeep::UniqueFd theirs_;
  innkeep::PacketReader reader_{innkeep::desktop::packet_format};
};

}  // namespace innkeep::test
