#pragma once
// The desktop's web server on 127.0.0.1: the page and the JSON API (web_api.h), served from a
// thread of its own that ends, and is waited for, when the server goes.
#include <httplib.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "request_guard.h"
#include "window_store.h"

namespace innkeep::desktop {

class WebServer {
 public:
  // Listens on a free port of 127.0.0.1; throws std::runtime_error. `stop` is what /api/stop calls.
  WebServer(WindowStore& store, const std::string& token, const std::string& web_folder, std::function<void()> stop);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  int port() const { return port_; }
  void start();
  // Ends serving and waits for the serving thread.
  void stop();

 private:
  // httplib's own stop() does nothing until its thread has begun to listen, so a stop that comes
  // first would leave that thread in accept() for good; this one takes the socket either way.
  class Http : public httplib::Server {
   public:
    // The listening socket, which the serving thread no longer finds (-1 when taken before).
    int take_socket() { return svr_sock_.exchange(INVALID_SOCKET); }
  };

  Http http_;
  int port_ = 0;
  std::optional<RequestGuard> guard_;
  std::thread thread_;
};

}  // namespace innkeep::desktop
