/*
 * Maps HTTP requests onto the window store and turns its results and errors into JSON answers.
 * Each request first passes the guard in the pre-routing handler, and only then reaches a route.
 * Plain routes answer at once; /api/events and /api/wait stay on their thread, sleeping on the
 * store's version in short steps so that they notice a change, a stop or a requester who has left.
 * The handlers hold references to the store and the guard, so both must live as long as the
 * server.
 */
#include "web_api.h"

#include <fstream>
#include <sstream>
#include <string_view>

#include "api_arguments.h"

namespace innkeep::desktop {
namespace {

using nlohmann::json;

// The event stream says "still here" this often, so a closed page is noticed.
constexpr std::chrono::seconds keep_alive{10};
// Event streams and waits look this often whether the one who asked has gone.
constexpr std::chrono::seconds look_again{1};
// Bounds how long one request can hold its thread, as the timeout comes from the requester.
constexpr double longest_wait_seconds = 3600;

// Keeps a missing header apart from an empty one: the guard lets a request without an Origin pass
// that check, but refuses one whose Origin is empty.
std::optional<std::string> header(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

// Gives the guard the same parts as guarded_parts does, but from httplib's own parse. The order of
// the values must follow the members of RequestHead, since they are set by position.
RequestHead head_of(const httplib::Request& request) {
  return RequestHead{request.method,
                     request.path,
                     request.get_param_value("token"),
                     header(request, "Host"),
                     header(request, "Origin"),
                     request.get_header_value("Cookie"),
                     request.get_header_value(token_header)};
}

void reply(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void fail(httplib::Response& response, int status, const std::string& message) {
  reply(response, status, json{{"error", message}});
}

// Leaves `content` alone and returns false when the file cannot be opened. Binary mode keeps the
// bytes as they are.
bool read_file(const std::string& path, std::string& content) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  content = bytes.str();
  return true;
}

// Runs the action and sends the JSON it returns with status 200. An ActionError brings its own
// status and an ArgumentError becomes 400; other exceptions pass through to the caller.
template <typename Action>
void act(httplib::Response& response, Action action) {
  try {
    reply(response, 200, action());
  } catch (const ActionError& error) {
    fail(response, error.status, error.what());
  } catch (const ArgumentError& error) {
    fail(response, 400, error.what());
  }
}

}  // namespace

const httplib::Headers& security_headers() {
  // A frame could trick a person into a click on the desktop's page.
  static const httplib::Headers headers{
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
       "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
      {"X-Frame-Options", "DENY"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
  };
  // Built once, on the first call, so the reference stays good for later callers.
  return headers;
}

void install_web_api(httplib::Server& server, WindowStore& store, const RequestGuard& guard,
                     const std::string& web_folder, std::function<void()> stop, std::function<bool()> requester_gone) {
  server.set_default_headers(security_headers());
  // The gate has let the request in on its own reading of the head; checked again on httplib's,
  // the two readings cannot differ to a request's advantage.
  server.set_pre_routing_handler([&guard](const httplib::Request& request, httplib::Response& response) {
    auto refused = guard.refusal(head_of(request));
    // Unhandled lets httplib go on to the routes; Handled, below, ends the request with the
    // refusal already filled in.
    if (!refused) return httplib::Server::HandlerResponse::Unhandled;
    fail(response, refused->status, refused->message);
    return httplib::Server::HandlerResponse::Handled;
  });

  // Makes a handler for one of the page's files. All it needs is captured by value, because the
  // handlers run long after this function has returned. The file is read anew for each request.
  auto file = [web_folder, token = guard.token()](const std::string& name, const char* type) {
    return [web_folder, token, name, type](const httplib::Request&, httplib::Response& response) {
      std::string content;
      if (!read_file(web_folder + "/" + name, content))
        return fail(response, 500, "the page's file " + name + " is missing");
      // Later requests of the page (its script, style and event stream) carry the token this way.
      response.set_header("Set-Cookie",
                          std::string(token_cookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      // The answer sets the token cookie, so no cache may keep it.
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

  server.Get("/api/events", [&store, requester_gone](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    // The version last sent on this stream. UINT64_MAX means nothing has been sent yet, so the
    // first call skips the wait and sends the list at once. It is shared because httplib calls the
    // provider again and again after this handler has returned.
    auto seen = std::make_shared<uint64_t>(UINT64_MAX);
    response.set_chunked_content_provider("text/event-stream", [&store, requester_gone, seen](size_t,
                                                                                              httplib::DataSink& sink) {
      if (*seen != UINT64_MAX) {
        auto ping_at = std::chrono::steady_clock::now() + keep_alive;
        // Wakes at least about once a second to look for a stop or a closed connection, and falls
        // through to send the list once the version differs from the one seen.
        while (store.wait_change(*seen, look_again) == *seen && !store.stopped()) {
          if (requester_gone()) return false;
          if (std::chrono::steady_clock::now() < ping_at) continue;
          std::string ping = ": still here\n\n";
          // Returning after the ping makes httplib call the provider again, which starts a new
          // keep-alive period. A line that begins with a colon is a comment in an event stream, so
          // the page gets no event from it.
          return sink.write(ping.data(), ping.size());
        }
      }
      if (store.stopped()) {
        sink.done();
        return true;
      }
      *seen = store.version();
      // The list is read after the version: a change between the two is at worst sent twice, while
      // the other order could miss it.
      std::string event = "event: windows\ndata: " + store.list().dump() + "\n\n";
      return sink.write(event.data(), event.size());
    });
  });

  server.Get("/api/wait", [&store, requester_gone](const httplib::Request& request, httplib::Response& response) {
    if (!request.has_param("caption")) return fail(response, 400, "wait needs a caption");
    std::string caption = request.get_param_value("caption");
    std::string text = request.get_param_value("text");
    double seconds = 30;
    bool gone = false;  // gone=1 waits for the last such window to go instead
    try {
      if (request.has_param("timeout"))
        seconds = seconds_argument(request.get_param_value("timeout"), longest_wait_seconds, "the timeout");
      if (request.has_param("gone")) gone = flag_argument(request.get_param_value("gone"), "gone");
    } catch (const ArgumentError& error) {
      return fail(response, 400, error.what());
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      // Read before the look at the windows, so that a change between the look and the wait makes
      // the version differ from the one waited on.
      uint64_t version = store.version();
      auto window = store.find(caption, text);
      if (window && !gone) return reply(response, 200, *window);
      if (!window && gone) return reply(response, 200, json{{"gone", caption}});
      // The windows are looked at before the time is, so a timeout of 0 still gets one look. Less
      // than a millisecond left is cut to 0 and ends the wait.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || store.stopped()) break;
      // A timeout of 30 seconds is slept in steps of at most one second, with a check for a
      // departed requester after each.
      store.wait_change(version, std::min<std::chrono::milliseconds>(left, look_again));
      if (requester_gone()) return;  // nobody to answer
    }
    // Reached when the time is up and also when the store stops, so a stop ends open waits with
    // 408 too.
    fail(response, 408, "window \"" + caption + (gone ? "\" is still there" : "\" did not appear in time"));
  });

  // The group takes a single path segment, which is handed to the store as the window's id.
  server.Post(R"(/api/windows/([^/]+)/click)", [&store](const httplib::Request& request, httplib::Response& response) {
    act(response, [&] { return store.click(request.matches[1], body_fields(request.body, {"control"})["control"]); });
  });
  server.Post(R"(/api/windows/([^/]+)/close)", [&store](const httplib::Request& request, httplib::Response& response) {
    act(response, [&] { return store.close(request.matches[1]); });
  });
  server.Post(R"(/api/windows/([^/]+)/type)", [&store](const httplib::Request& request, httplib::Response& response) {
    act(response, [&] {
      auto fields = body_fields(request.body, {"control", "text"});
      return store.type(request.matches[1], fields["control"], fields["text"]);
    });
  });
  server.Post(R"(/api/windows/([^/]+)/answer)", [&store](const httplib::Request& request, httplib::Response& response) {
    act(response, [&] { return store.answer(request.matches[1], body_fields(request.body, {"answer"})["answer"]); });
  });
  server.Post("/api/stop", [stop](const httplib::Request&, httplib::Response& response) {
    // Only fills in the answer; httplib writes it after the handler returns. So `stop` must not
    // wait for this thread to finish.
    reply(response, 200, json{{"stopping", true}});
    stop();
  });
}

}  // namespace innkeep::desktop
