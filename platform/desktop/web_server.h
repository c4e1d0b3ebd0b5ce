#pragma once
// The desktop's web server on 127.0.0.1: the page and the JSON API (web_api.h). A connection's
// head is read by the gate (request_gate.h), which answers what the guard refuses; what it lets
// through is served on one of two lanes, so that event streams and long waits never hold the
// threads that answer the API. Everything ends, and is waited for, when the server goes.
#include <httplib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "request_gate.h"
#include "request_guard.h"
#include "request_lane.h"
#include "window_store.h"

namespace innkeep::desktop {

class WebServer {
 public:
  // Listens on a free port of 127.0.0.1; throws std::runtime_error. `stop` is what /api/stop calls.
  WebServer(WindowStore& store, const std::string& token, const std::string& web_folder, std::function<void()> stop,
            GateLimits limits = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  int port() const { return port_; }
  void start();
  // Ends serving and waits for every thread of the server.
  void stop();

 private:
  class Http : public httplib::Server {
   public:
    // Where each accepted connection goes instead of httplib's own reading of it.
    std::function<void(UniqueFd)> accepted;
    // The listening socket, which the accepting thread no longer finds (-1 when taken before).
    // httplib's own stop() does nothing until that thread has begun to listen, so a stop that
    // came first would leave it in accept() for good.
    int take_socket() { return svr_sock_.exchange(INVALID_SOCKET); }
    // Room for connections arriving faster than the one accepting thread takes them.
    void widen_backlog();
    // Serves the one request on the connection, whose first bytes the gate has already read.
    void serve(AdmittedRequest& request);

   private:
    bool process_and_close_socket(socket_t sock) override;
  };

  Http http_;
  int port_ = 0;
  std::optional<RequestGuard> guard_;
  std::optional<RequestLane> api_lane_, long_lane_;
  std::optional<RequestGate> gate_;
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace innkeep::desktop
