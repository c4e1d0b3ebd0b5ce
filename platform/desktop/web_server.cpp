#include "web_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "web_api.h"

namespace innkeep::desktop {

WebServer::WebServer(WindowStore& store, const std::string& token, const std::string& web_folder,
                     std::function<void()> stop) {
  http_.new_task_queue = [] { return new httplib::ThreadPool(32); };
  port_ = http_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  guard_.emplace(token, port_);
  install_web_api(http_, store, *guard_, web_folder, std::move(stop));
}

WebServer::~WebServer() { stop(); }

void WebServer::start() {
  thread_ = std::thread([this] { http_.listen_after_bind(); });
}

void WebServer::stop() {
  int listening = http_.take_socket();
  // Shut down, not closed, while the thread may still be about to accept on it: a closed
  // number could be reused by then.
  if (listening >= 0) ::shutdown(listening, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listening >= 0) ::close(listening);
}

}  // namespace innkeep::desktop
