#include "web_api.h"

#include <fstream>
#include <sstream>
#include <string_view>

namespace innkeep::desktop {
namespace {

using nlohmann::json;

constexpr const char* token_cookie = "innkeep_desktop_token";
// The event stream says "still here" this often, so a closed page is noticed.
constexpr std::chrono::seconds keep_alive{10};
constexpr double longest_wait_seconds = 3600;

// Takes the same time whatever the guess shares with the token, so timing tells nothing of it.
bool same_secret(std::string_view guess, std::string_view token) {
  if (guess.size() != token.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < token.size(); ++i) difference |= static_cast<unsigned char>(guess[i] ^ token[i]);
  return difference == 0;
}

// Whether any of the request's cookies of the token's name holds the token.
bool cookie_holds(std::string_view cookies, std::string_view token) {
  while (!cookies.empty()) {
    size_t end = cookies.find(';');
    std::string_view pair = cookies.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == token_cookie &&
        same_secret(pair.substr(equals + 1), token))
      return true;
    if (end == std::string_view::npos) break;
    cookies.remove_prefix(end + 1);
  }
  return false;
}

bool has_token(const httplib::Request& request, const std::string& token) {
  return same_secret(request.get_param_value("token"), token) ||
         same_secret(request.get_header_value("X-Desktop-Token"), token) ||
         cookie_holds(request.get_header_value("Cookie"), token);
}

void reply(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void fail(httplib::Response& response, int status, const std::string& message) {
  reply(response, status, json{{"error", message}});
}

bool read_file(const std::string& path, std::string& content) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  content = bytes.str();
  return true;
}

// A request body's string field, or a 400 answer.
bool body_field(const httplib::Request& request, httplib::Response& response, const char* name, std::string& value) {
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    fail(response, 400, "the request body is not a JSON object");
    return false;
  }
  auto it = body.find(name);
  if (it == body.end()) {
    fail(response, 400, std::string("the request lacks \"") + name + "\"");
    return false;
  }
  if (it->is_number_integer()) {
    value = std::to_string(it->get<long long>());
  } else if (it->is_string()) {
    value = it->get<std::string>();
  } else {
    fail(response, 400, std::string("\"") + name + "\" is neither a string nor a number");
    return false;
  }
  return true;
}

template <typename Action>
void act(httplib::Response& response, Action action) {
  try {
    reply(response, 200, action());
  } catch (const ActionError& error) {
    fail(response, error.status, error.what());
  }
}

}  // namespace

void install_web_api(httplib::Server& server, WindowStore& store, const std::string& token,
                     const std::string& web_folder, std::function<void()> stop) {
  server.set_pre_routing_handler([token](const httplib::Request& request, httplib::Response& response) {
    if (has_token(request, token)) return httplib::Server::HandlerResponse::Unhandled;
    fail(response, 403, "this desktop needs its token: open the address `desktop url` prints");
    return httplib::Server::HandlerResponse::Handled;
  });

  auto file = [web_folder, token](const std::string& name, const char* type) {
    return [web_folder, token, name, type](const httplib::Request&, httplib::Response& response) {
      std::string content;
      if (!read_file(web_folder + "/" + name, content)) return fail(response, 500, "the page's file " + name + " is missing");
      // Later requests of the page (its script, style and event stream) carry the token this way.
      response.set_header("Set-Cookie", std::string(token_cookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      response.set_header("Cache-Control", "no-store");
      response.set_content(content, type);
    };
  };
  server.Get("/", file("index.html", "text/html; charset=utf-8"));
  server.Get("/desktop.js", file("desktop.js", "text/javascript; charset=utf-8"));
  server.Get("/desktop.css", file("desktop.css", "text/css; charset=utf-8"));

  server.Get("/api/windows", [&store](const httplib::Request&, httplib::Response& response) {
    reply(response, 200, json{{"windows", store.list()}});
  });

  server.Get("/api/events", [&store](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    auto seen = std::make_shared<uint64_t>(UINT64_MAX);
    response.set_chunked_content_provider("text/event-stream", [&store, seen](size_t, httplib::DataSink& sink) {
      if (store.stopped()) {
        sink.done();
        return true;
      }
      if (*seen != UINT64_MAX) {
        uint64_t now = store.wait_change(*seen, keep_alive);
        if (now == *seen && !store.stopped()) {
          std::string ping = ": still here\n\n";
          return sink.write(ping.data(), ping.size());
        }
      }
      *seen = store.version();
      std::string event = "event: windows\ndata: " + store.list().dump() + "\n\n";
      return sink.write(event.data(), event.size());
    });
  });

  server.Get("/api/wait", [&store](const httplib::Request& request, httplib::Response& response) {
    if (!request.has_param("caption")) return fail(response, 400, "wait needs a caption");
    std::string caption = request.get_param_value("caption");
    std::string text = request.get_param_value("text");
    double seconds = 30;
    if (request.has_param("timeout")) {
      try {
        seconds = std::stod(request.get_param_value("timeout"));
      } catch (const std::exception&) {
        return fail(response, 400, "the timeout is not a number of seconds");
      }
      if (!(seconds >= 0 && seconds <= longest_wait_seconds)) return fail(response, 400, "the timeout is out of range");
    }
    // gone=1 waits for the last such window to go instead.
    const bool gone = request.get_param_value("gone") == "1";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      uint64_t version = store.version();
      auto window = store.find(caption, text);
      if (window && !gone) return reply(response, 200, *window);
      if (!window && gone) return reply(response, 200, json{{"gone", caption}});
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || store.stopped()) break;
      store.wait_change(version, left);
    }
    fail(response, 408, "window \"" + caption + (gone ? "\" is still there" : "\" did not appear in time"));
  });

  server.Post(R"(/api/windows/([^/]+)/click)", [&store](const httplib::Request& request, httplib::Response& response) {
    std::string control;
    if (!body_field(request, response, "control", control)) return;
    act(response, [&] { return store.click(request.matches[1], control); });
  });
  server.Post(R"(/api/windows/([^/]+)/close)", [&store](const httplib::Request& request, httplib::Response& response) {
    act(response, [&] { return store.close(request.matches[1]); });
  });
  server.Post(R"(/api/windows/([^/]+)/type)", [&store](const httplib::Request& request, httplib::Response& response) {
    std::string control;
    std::string text;
    if (!body_field(request, response, "control", control) || !body_field(request, response, "text", text)) return;
    act(response, [&] { return store.type(request.matches[1], control, text); });
  });
  server.Post(R"(/api/windows/([^/]+)/answer)", [&store](const httplib::Request& request, httplib::Response& response) {
    std::string word;
    if (!body_field(request, response, "answer", word)) return;
    act(response, [&] { return store.answer(request.matches[1], word); });
  });
  server.Post("/api/stop", [stop](const httplib::Request&, httplib::Response& response) {
    reply(response, 200, json{{"stopping", true}});
    stop();
  });
}

}  // namespace innkeep::desktop
