// desktop: start, stop and find the root's desktop, and do to its windows what a person does.
#include <innkeep/desktop.h>
#include <innkeep/root.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tool_usage.h"

namespace {

using nlohmann::json;

using innkeep::tools::usage_error;

constexpr innkeep::tools::tool_usage kUsage{
    "desktop",
    "usage: desktop start | stop | url\n"
    "       desktop list [--json]\n"
    "       desktop read WINDOW [CONTROL]\n"
    "       desktop click WINDOW BUTTON-OR-CONTROL\n"
    "       desktop close WINDOW\n"
    "       desktop type WINDOW CONTROL TEXT\n"
    "       desktop answer WINDOW yes|no|ok|cancel|abort|retry|ignore\n"
    "       desktop wait --caption CAPTION [--text TEXT] [--timeout SECONDS] [--gone] [--json]\n"
    "wait prints the window's id once it is there (--gone: once no such window is left);\n"
    "it exits with 3 when the time (30 s unless given) runs out.\n"
    "WINDOW is a window's id or its caption (the newest window with it); a control is a\n"
    "button's text or a control's id; \"close\" is the title bar's close box where no button\n"
    "has that text, and close always presses the close box.\n"};

// How long a stopping server may take to let go of its lock.
constexpr std::chrono::seconds stop_limit{60};

// Not derived from std::exception: main catches it by its own type and makes code the exit status.
// That is 3 when the server answers that the time ran out and 1 in the other cases.
struct Failure {
  int code;
  std::string message;
};

struct Address {
  std::string host;
  int port;
  std::string token;
};

Address parse(const std::string& url) {
  // http://127.0.0.1:PORT/?token=TOKEN, as the server writes it.
  const std::string scheme = "http://";
  // Both searches begin after the scheme, whose own colon and slashes they would otherwise find.
  // With the colon at 16 and the slash at 21, the port is the 4 characters from 17. The token runs
  // to the end of the text, so nothing may follow it.
  size_t colon = url.find(':', scheme.size());
  size_t slash = url.find('/', scheme.size());
  size_t token = url.find("token=");
  if (url.rfind(scheme, 0) != 0 || colon == std::string::npos || slash == std::string::npos ||
      token == std::string::npos)
    throw Failure{1, "the desktop's address file holds no address: " + url};
  return Address{url.substr(scheme.size(), colon - scheme.size()), std::stoi(url.substr(colon + 1, slash - colon - 1)),
                 url.substr(token + 6)};
}

// Percent-encodes each byte outside the unreserved set, so that a caption can stand in a path
// segment or a query value: a space, 0x20, becomes %20 and a slash %2F. The loop variable is
// unsigned because a negative char would index before the start of hex.
std::string encode(const std::string& text) {
  std::string out;
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

// Finds the server's address, then sends every request with its token and passes every answer
// through check, so callers get parsed JSON or a Failure.
class Desktop {
 public:
  // `start`: start the root's desktop when none runs, as a wait for a window to come needs.
  explicit Desktop(bool start = false) {
    auto url = start ? std::optional<std::string>(innkeep::desktop::start()) : innkeep::desktop::running_url();
    if (!url) throw Failure{1, "no desktop runs for " + innkeep::root_path() + " (desktop start starts one)"};
    address_ = parse(*url);
    client_ = std::make_unique<httplib::Client>(address_.host, address_.port);
    // The time given to a wait is kept by the server, which may hold its answer back until then.
    // The client's own limit has to be the longer one, or it would give up first.
    client_->set_read_timeout(std::chrono::hours(2));
    client_->set_default_headers({{"X-Desktop-Token", address_.token}});
  }

  json get(const std::string& path) { return check(client_->Get(path.c_str())); }
  json post(const std::string& path, const json& body) {
    return check(client_->Post(path.c_str(), body.dump(), "application/json"));
  }

 private:
  Address address_;
  std::unique_ptr<httplib::Client> client_;

  static json check(const httplib::Result& result) {
    if (!result) throw Failure{1, "the desktop does not answer: " + httplib::to_string(result.error())};
    // parse is told not to throw, so the body of an error answer can be shown as the reason even
    // when it is not JSON. Status 408 is the server's word that a wait ran out of time and becomes
    // exit code 3.
    json body = json::parse(result->body, nullptr, false);
    if (result->status != 200) {
      std::string why = body.is_object() && body.contains("error") ? body["error"].get<std::string>() : result->body;
      throw Failure{result->status == 408 ? 3 : 1, why};
    }
    if (body.is_discarded()) throw Failure{1, "the desktop's answer is not JSON"};
    return body;
  }
};

// The label an edit stands beside: the nearest text on its left that shares its row, else the
// nearest above it that shares its column; nothing when neither is there.
std::optional<std::string> label_of(const json& controls, const json& edit) {
  auto span = [](const json& c, const char* at, const char* size) {
    return std::pair<int, int>{c[at].get<int>(), c[at].get<int>() + c[size].get<int>()};
  };
  // Spans run up to but not including their end, so spans that merely touch do not overlap: for 10
  // to 20 and 20 to 30, 20 < 20 fails.
  auto overlap = [](std::pair<int, int> a, std::pair<int, int> b) { return a.first < b.second && b.first < a.second; };
  const json* left = nullptr;
  const json* above = nullptr;
  for (const json& c : controls) {
    if (c["kind"] != "static" || c["text"].get<std::string>().empty()) continue;
    auto [x, right] = span(c, "x", "cx");
    auto [y, bottom] = span(c, "y", "cy");
    // The nearest on the left is the one with the greatest right edge not past the edit: for an
    // edit at x 100, a text ending at 90 beats one ending at 40. The next test does the same with
    // bottom edges.
    if (overlap({y, bottom}, span(edit, "y", "cy")) && right <= edit["x"].get<int>() &&
        (left == nullptr || right > span(*left, "x", "cx").second))
      left = &c;
    if (overlap({x, right}, span(edit, "x", "cx")) && bottom <= edit["y"].get<int>() &&
        (above == nullptr || bottom > span(*above, "y", "cy").second))
      above = &c;
  }
  // A text on the left wins even when one above is closer.
  const json* label = left != nullptr ? left : above;
  if (label == nullptr) return std::nullopt;
  std::string text;
  // An ampersand marks the keyboard shortcut letter in a Windows label, so &Name: is given as
  // Name:.
  for (char c : (*label)["text"].get<std::string>())
    if (c != '&') text.push_back(c);
  return text;
}

// id, kind, caption and pid must be present, since [] on a const json with a missing key is
// undefined; keys read through value or tested with contains may be absent. dump quotes and
// escapes, which keeps a text of several lines on one line.
void print_window(const json& window) {
  std::cout << "window " << window["id"] << ": " << window["kind"].get<std::string>() << " " << window["caption"].dump()
            << " of process " << window["pid"] << " (" << window.value("program", "") << ")"
            << (window.value("visible", false) ? "" : ", hidden") << "\n";
  if (!window.value("text", "").empty()) std::cout << "  text: " << window["text"].dump() << "\n";
  if (window.contains("buttons")) {
    std::cout << "  buttons:";
    for (const json& button : window["buttons"]) std::cout << " " << button["text"].dump() << "=" << button["id"];
    std::cout << "\n";
  }
  if (window.contains("controls")) {
    for (const json& control : window["controls"]) {
      std::cout << "  " << control["kind"].get<std::string>() << " " << control["id"];
      if (control["kind"] == "edit") {
        if (auto label = label_of(window["controls"], control)) std::cout << " beside " << json(*label).dump();
      }
      std::cout << ": " << control["text"].dump() << "\n";
    }
  }
}

// A window's text (a box's text, a dialog's caption) or one of its controls' texts. The window
// is named as the server names it: its id, or the newest window with that caption.
std::string read_text(const json& windows, const std::string& window, const std::string& control) {
  const json* found = nullptr;
  // Ids are tried first over the whole list, so a caption that looks like a number is matched only
  // when no window has that id.
  for (const json& item : windows) {
    if (std::to_string(item["id"].get<long long>()) == window) found = &item;
  }
  // Walking backwards makes the newest window win, which relies on the server listing the newest
  // last. The test of found skips this loop after a match by id and ends it at the first caption
  // that fits.
  for (auto it = windows.rbegin(); found == nullptr && it != windows.rend(); ++it) {
    if ((*it)["caption"] == window) found = &*it;
  }
  if (found == nullptr) throw Failure{1, "no window \"" + window + "\" (give its id or its caption)"};
  if (control.empty()) return (*found)["kind"] == "box" ? (*found)["text"] : (*found)["caption"];
  for (const json& item : found->value("controls", json::array())) {
    if (std::to_string(item["id"].get<long long>()) == control) return item["text"];
  }
  throw Failure{1, "the window has no control " + control};
}

// Waits for the stopped server to let go of its lock: then it has gone.
void wait_until_gone() {
  // flock has no time limit, so a thread does the waiting and the future brings the limit. The
  // promise is shared because on a timeout this function ends while the thread still needs it.
  auto released = std::make_shared<std::promise<void>>();
  std::future<void> gone = released->get_future();
  // Detached: if the server never lets go, the process ends without joining it.
  std::thread([released] {
    int fd = ::open(innkeep::desktop::lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The exclusive lock is granted only once no one else holds the lock; a signal may interrupt
      // the wait, which then starts again. Closing gives the lock up at once for a later server.
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      ::close(fd);
    }
    released->set_value();
  }).detach();
  if (gone.wait_for(stop_limit) != std::future_status::ready)
    throw Failure{1, "the desktop was asked to stop but still runs"};
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) throw usage_error("a command is needed");
  const std::string& command = args[0];
  auto want = [&](size_t count) {
    if (args.size() != count + 1)
      throw usage_error("desktop " + command + " takes " + (count == 0 ? "no" : std::to_string(count)) + " arguments");
  };
  if (command == "start") {
    want(0);
    std::cout << innkeep::desktop::start() << "\n";
  } else if (command == "url") {
    want(0);
    auto url = innkeep::desktop::running_url();
    if (!url) throw Failure{1, "no desktop runs for " + innkeep::root_path()};
    std::cout << *url << "\n";
  } else if (command == "stop") {
    want(0);
    if (!innkeep::desktop::running_url()) {
      std::cerr << "desktop: no desktop runs for " << innkeep::root_path() << "\n";
      return 0;
    }
    // The answer to this request does not yet mean that the server has ended, hence the wait for
    // its lock.
    Desktop().post("/api/stop", json::object());
    wait_until_gone();
  } else if (command == "list") {
    bool as_json = args.size() == 2 && args[1] == "--json";
    if (args.size() != 1 && !as_json) throw usage_error("desktop list takes --json only");
    json windows = Desktop().get("/api/windows")["windows"];
    if (as_json) {
      std::cout << windows.dump(2) << "\n";
    } else {
      for (const json& window : windows) print_window(window);
    }
  } else if (command == "read") {
    if (args.size() != 2 && args.size() != 3) throw usage_error("desktop read takes a WINDOW and perhaps a CONTROL");
    std::cout << read_text(Desktop().get("/api/windows")["windows"], args[1], args.size() == 3 ? args[2] : "") << "\n";
  } else if (command == "click") {
    want(2);
    // The window goes into the path and must be encoded; the control travels in the JSON body as
    // it is. A result is printed only when the answer holds one.
    json done = Desktop().post("/api/windows/" + encode(args[1]) + "/click", json{{"control", args[2]}});
    if (done.contains("result")) std::cout << done["result"] << "\n";
  } else if (command == "close") {
    want(1);
    json done = Desktop().post("/api/windows/" + encode(args[1]) + "/close", json::object());
    if (done.contains("result")) std::cout << done["result"] << "\n";
  } else if (command == "type") {
    want(3);
    Desktop().post("/api/windows/" + encode(args[1]) + "/type", json{{"control", args[2]}, {"text", args[3]}});
  } else if (command == "answer") {
    want(2);
    std::cout << Desktop().post("/api/windows/" + encode(args[1]) + "/answer", json{{"answer", args[2]}})["result"]
              << "\n";
  } else if (command == "wait") {
    std::string caption, text, timeout = "30";
    bool as_json = false, has_caption = false, gone = false;
    for (size_t i = 1; i < args.size(); ++i) {
      // An option that needs a value but is the last word falls through to the error below. The
      // value is taken as it stands, even if it begins with two dashes.
      bool valued = i + 1 < args.size();
      if (args[i] == "--caption" && valued) {
        caption = args[++i];
        has_caption = true;
      } else if (args[i] == "--text" && valued) {
        text = args[++i];
      } else if (args[i] == "--timeout" && valued) {
        timeout = args[++i];
      } else if (args[i] == "--json") {
        as_json = true;
      } else if (args[i] == "--gone") {
        gone = true;
      } else {
        throw usage_error("unknown or incomplete option for desktop wait: " + args[i]);
      }
    }
    // A separate flag, because an empty caption given on purpose differs from no caption at all.
    if (!has_caption) throw usage_error("desktop wait needs --caption");
    // The timeout goes out as typed and is not parsed here. The text is sent even when no --text
    // was given, as an empty value.
    json window = Desktop(true).get("/api/wait?caption=" + encode(caption) + "&text=" + encode(text) +
                                    "&timeout=" + encode(timeout) + (gone ? "&gone=1" : ""));
    if (gone) return 0;
    if (as_json) {
      std::cout << window.dump() << "\n";
    } else {
      std::cout << window["id"] << "\n";
    }
  } else {
    throw usage_error("unknown command: " + command);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return innkeep::tools::run_tool(kUsage, argc, argv, [](const std::vector<std::string>& args) {
    try {
      return run(args);
    } catch (const Failure& failure) {
      std::cerr << "desktop: " << failure.message << "\n";
      return failure.code;
    }
  });
}
