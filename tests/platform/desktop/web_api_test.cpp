// The desktop's web server as a browser or another program reaches it on loopback: which
// requests it answers, what its page may be part of, and that nobody can starve it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_process.h"
#include "web_server.h"

namespace {

using innkeep::UniqueFd;
using innkeep::desktop::WebServer;
using innkeep::desktop::WindowStore;
using innkeep::test::FakeProcess;
using nlohmann::json;

// The servers under test are built with this token. The tests send it back as a header, a cookie
// or part of the address, to see which places count for which request.
constexpr const char* token = "0123456789abcdef0123456789abcdef";
// The wait for one poll, not for a whole reply: read_reply starts it afresh before each chunk it
// reads.
constexpr int bound_ms = 60000;

struct Reply {
  int status = 0;  // 0: the connection ended without an answer
  // The head keeps the status line and the line end of its last header, so a test can search for
  // any header as "\r\nName: value\r\n", wherever it stands.
  std::string head, body;
};

UniqueFd connect_to(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot connect to the desktop");
  return fd;
}

void send_text(int fd, const std::string& text) {
  // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return; without
  // it SIGPIPE would end the whole test program. A partial send counts as a failure too.
  if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot send");
}

// Everything the server writes until it closes the connection, waited for with a bound.
Reply read_reply(int fd) {
  std::string all;
  char buffer[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    // Anything but 1 is a failure: 0 means the time ran out, -1 that poll itself failed.
    if (::poll(&ready, 1, bound_ms) != 1) throw std::runtime_error("the desktop did not answer in time");
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // Both a close (0) and an error such as a reset (-1) end the reply, and what came before is
    // still examined below.
    if (got <= 0) break;
    all.append(buffer, static_cast<size_t>(got));
  }
  Reply reply;
  size_t end = all.find("\r\n\r\n");
  // With no complete head the default Reply goes back, so a connection dropped without a word
  // shows as status 0 and not as an exception.
  if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
  // "HTTP/1.1 " is nine characters long, so the status digits are at 9 to 11: "HTTP/1.1 403 ..."
  // gives 403.
  reply.status = std::stoi(all.substr(9, 3));
  reply.head = all.substr(0, end + 2);
  reply.body = all.substr(end + 4);
  return reply;
}

// Gives each test a fresh store and a server already started on it, so web.port() can be used from
// the first line of the test. The store is declared before the server and therefore outlives it;
// tests change the store directly and look at the result over HTTP, or the other way round.
class WebApi : public ::testing::Test {
 protected:
  void SetUp() override { web.start(); }

  std::string own_host() const { return "127.0.0.1:" + std::to_string(web.port()); }
  std::string own_origin() const { return "http://" + own_host(); }

  // A request as text: the Host is the desktop's unless `headers` names one ("" leaves it out).
  std::string request(const std::string& method, const std::string& target, std::map<std::string, std::string> headers,
                      const std::string& body = "") const {
    // try_emplace adds the default only when the test gave no Host. An empty Host given on purpose
    // therefore stays in the map, and the loop below leaves it out of the text.
    headers.try_emplace("Host", own_host());
    // Connection: close matters to read_reply, which takes the end of the connection as the end of
    // the reply.
    std::string text = method + " " + target + " HTTP/1.1\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers)
      if (!value.empty()) text += name + ": " + value + "\r\n";
    // A POST states its length even when the body is empty, so the server needn't guess whether a
    // body follows.
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
  }
  // Uses a new connection for each request and closes it on return, so no state of a connection
  // carries over from one case to the next.
  Reply exchange(const std::string& text) const {
    UniqueFd fd = connect_to(web.port());
    send_text(fd.get(), text);
    return read_reply(fd.get());
  }

  WindowStore store;
  WebServer web{store, token, INNKEEP_DESKTOP_WEB, [] {}};
};

// Builds the create message of a box with a single OK button, id 1, which is also its default and
// its close result. The caption goes in unescaped, so it must hold no quotes or backslashes.
std::string box(int handle, const char* caption) {
  return std::string(R"({"op":"create","window":)") + std::to_string(handle) + R"(,"kind":"box","caption":")" +
         caption + R"(","text":"T","visible":true,"buttons":[{"id":1,"text":"OK"}],"default":1,"close":1})";
}

// Every refused request aims at a box that exists or at a list that can be read. The same answer
// then succeeds with the right header, origin and host, which shows that the refusals came from
// what those requests carried and not from a bad target or body.
TEST_F(WebApi, AChangeNeedsTheTokenInItsHeaderFromTheDesktopsOwnOriginAndHost) {
  FakeProcess app;
  app.tell(store, box(5, "Question"));
  const std::string answer = "/api/windows/Question/answer";
  const std::string body = R"({"answer":"ok"})";
  const std::string cookie = std::string("innkeep_desktop_token=") + token;
  // Only the text of an Origin header; nothing has to listen on that port.
  const std::string other_port = "http://127.0.0.1:" + std::to_string(web.port() + 1);
  struct Case {
    const char* what;
    std::string text;
  };
  const Case refused[] = {
      // A form posted from another port of 127.0.0.1: same site, so the cookie comes along.
      {"a text/plain form from another port",
       request("POST", answer, {{"Content-Type", "text/plain"}, {"Cookie", cookie}, {"Origin", other_port}}, body)},
      {"a form that sends no origin",
       request("POST", answer, {{"Content-Type", "text/plain"}, {"Cookie", cookie}}, body)},
      {"the token in the address only",
       request("POST", answer + "?token=" + token, {{"Content-Type", "application/json"}}, body)},
      {"the header from another origin",
       request("POST", answer,
               {{"Content-Type", "application/json"}, {"X-Desktop-Token", token}, {"Origin", other_port}}, body)},
      {"the header with the origin null",
       request("POST", answer, {{"Content-Type", "application/json"}, {"X-Desktop-Token", token}, {"Origin", "null"}},
               body)},
      {"another host name (DNS rebinding)",
       request("POST", answer, {{"X-Desktop-Token", token}, {"Host", "desktop.example:" + std::to_string(web.port())}},
               body)},
      {"no host at all", request("POST", answer, {{"X-Desktop-Token", token}, {"Host", ""}}, body)},
      {"a read for another host",
       request("GET", "/api/windows?token=" + std::string(token), {{"Host", "localhost:1"}})},
      {"a read from another origin", request("GET", "/api/windows", {{"Cookie", cookie}, {"Origin", other_port}})},
  };
  for (const Case& c : refused) {
    Reply reply = exchange(c.text);
    EXPECT_EQ(reply.status, 403) << c.what << ": " << reply.body;
    // With exceptions turned off, a body that is not JSON parses to a discarded value, for which
    // contains() is false. The case then fails with its message and the loop goes on.
    EXPECT_TRUE(json::parse(reply.body, nullptr, false).contains("error")) << c.what << ": " << reply.body;
  }
  // Checked once after the loop, so it covers all the refused requests: had one of them got
  // through, the box would be gone.
  EXPECT_EQ(store.list().size(), 1u) << "the box is still there";
  EXPECT_TRUE(app.told_nothing()) << "its process heard of no answer";

  // The cookie is enough for a read without an Origin, though the same cookie was refused for a
  // change above.
  EXPECT_EQ(exchange(request("GET", "/api/windows", {{"Cookie", cookie}})).status, 200) << "the page's own read";
  Reply answered = exchange(
      request("POST", answer,
              {{"Content-Type", "application/json"}, {"X-Desktop-Token", token}, {"Origin", own_origin()}}, body));
  EXPECT_EQ(answered.status, 200) << answered.body;
  // "ok" became result 1, the id of the OK button, and 5 is the handle the process gave in its
  // create message.
  EXPECT_EQ(app.next_message(), (json{{"op", "answer"}, {"window", 5}, {"result", 1}}));
}

// A lenient number parser would take "1abc" as 1 and "0x1" as 0 and start to wait. Status 400
// tells such a refusal from the 408 of a wait that ran out. The last query lacks a caption.
TEST_F(WebApi, AWaitsArgumentsAreReadWholeOrRefused) {
  for (const char* query : {"caption=C&timeout=0x1", "caption=C&timeout=1abc", "caption=C&timeout=-1",
                            "caption=C&timeout=1e2", "caption=C&gone=yes", "text=T"}) {
    Reply reply = exchange(request("GET", std::string("/api/wait?") + query, {{"X-Desktop-Token", token}}));
    EXPECT_EQ(reply.status, 400) << query << ": " << reply.body;
  }
  // A fraction is a valid timeout. No window called C ever appears, so this wait can only run out.
  Reply timed_out = exchange(request("GET", "/api/wait?caption=C&timeout=0.05", {{"X-Desktop-Token", token}}));
  EXPECT_EQ(timed_out.status, 408) << timed_out.body;
  // Cut to an integer, 1.5 would name control 1; it has to be refused instead.
  Reply refused = exchange(request("POST", "/api/windows/1/click", {{"X-Desktop-Token", token}}, R"({"control":1.5})"));
  EXPECT_EQ(refused.status, 400) << refused.body;
}

// The targets include an API read without a token and a path that does not exist, since the
// headers must be on refusals and errors as well as on the page. The status is left unchecked for
// that reason.
TEST_F(WebApi, ThePageCanBeNoOtherPagesPartAndRunsOnlyItsOwnFiles) {
  for (const std::string& target : {std::string("/?token=") + token, std::string("/desktop.js?token=") + token,
                                    std::string("/api/windows"), std::string("/nothing")}) {
    Reply reply = exchange(request("GET", target, {}));
    EXPECT_NE(reply.head.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << target << "\n" << reply.head;
    size_t policy = reply.head.find("\r\nContent-Security-Policy: ");
    ASSERT_NE(policy, std::string::npos) << target << "\n" << reply.head;
    // Cuts out the one header line: policy + 2 skips the line end that the search matched, and the
    // length runs to the next line end. The rules are thus looked for in this header alone.
    std::string line = reply.head.substr(policy + 2, reply.head.find("\r\n", policy + 2) - policy - 2);
    for (const char* rule : {"frame-ancestors 'none'", "default-src 'none'", "script-src 'self'", "style-src 'self'"})
      EXPECT_NE(line.find(rule), std::string::npos) << rule << " in " << line;
    EXPECT_EQ(line.find("unsafe-inline"), std::string::npos) << line;
    EXPECT_NE(reply.head.find("\r\nReferrer-Policy: no-referrer\r\n"), std::string::npos)
        << "the address holds the token";
  }
}

// Whether the connection has something to read (or has ended) within `ms`.
bool readable(int fd, int ms) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, ms) == 1;
}

TEST_F(WebApi, ConnectionsWithoutTheTokenThatSendSlowlyOrNothingHoldNothing) {
  std::vector<UniqueFd> silent, slow;
  for (int i = 0; i < 200; ++i) silent.push_back(connect_to(web.port()));
  for (int i = 0; i < 40; ++i) {
    slow.push_back(connect_to(web.port()));
    // The last header line is left open, so each further byte only lengthens its value and the
    // head never completes.
    send_text(slow.back().get(), "GET /api/windows HTTP/1.1\r\nHost: " + own_host() + "\r\nX-Slow: ");
  }
  UniqueFd mine = connect_to(web.port());
  send_text(mine.get(), request("GET", "/api/windows", {{"X-Desktop-Token", token}}));
  // The slow ones go on sending a byte at a time while the answer is awaited, as an attacker
  // would, so no read time-out of theirs ever runs out; the bound is generous.
  for (int round = 0; round < 1200 && !readable(mine.get(), 50); ++round) {
    // The result is ignored because the server may already have dropped this connection. With 1200
    // rounds of up to 50 ms each, the loop gives the answer about 60 seconds.
    for (UniqueFd& fd : slow) ::send(fd.get(), "x", 1, MSG_NOSIGNAL);
  }
  // The loop ends both on an answer and when its rounds run out; asking again without waiting
  // tells which it was.
  ASSERT_TRUE(readable(mine.get(), 0)) << "no answer while the slow connections kept sending";
  Reply reply = read_reply(mine.get());
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body), (json{{"windows", json::array()}}));
}

// Opens 40 event streams and 40 waits for a window that never comes, and keeps them open while
// ordinary requests are made. Streams have the even places in the vector and waits the odd ones.
TEST_F(WebApi, EventStreamsAndLongWaitsDoNotHoldTheThreadsThatAnswerTheApi) {
  std::vector<UniqueFd> streams;
  for (int i = 0; i < 40; ++i) {
    streams.push_back(connect_to(web.port()));
    send_text(streams.back().get(), request("GET", "/api/events", {{"X-Desktop-Token", token}}));
    streams.push_back(connect_to(web.port()));
    send_text(streams.back().get(),
              request("GET", "/api/wait?caption=Never&timeout=600", {{"X-Desktop-Token", token}}));
  }
  // Each stream has begun (its first event) or was told the lane is full; waits say nothing yet.
  int answered = 0, busy = 0;
  for (size_t i = 0; i < streams.size(); i += 2) {
    ASSERT_TRUE(readable(streams[i].get(), bound_ms)) << "event stream " << i / 2 << " said nothing";
    char buffer[512];
    // A single recv is enough to see the status line. read_reply would not do here, as it waits
    // for the connection to end and a stream stays open.
    ssize_t got = ::recv(streams[i].get(), buffer, sizeof buffer, 0);
    std::string start(buffer, got > 0 ? static_cast<size_t>(got) : 0);
    if (start.rfind("HTTP/1.1 200", 0) == 0) ++answered;
    if (start.rfind("HTTP/1.1 503", 0) == 0)
      ++busy;
    else if (start.rfind("HTTP/1.1 200", 0) != 0)
      ADD_FAILURE() << "stream " << i / 2 << " began " << start;
  }
  EXPECT_EQ(answered + busy, 40);
  // Some streams may be turned away with 503, but more than half of the 40 must really have begun,
  // or the requests below would prove little.
  EXPECT_GT(answered, 20);

  for (int i = 0; i < 10; ++i) {
    Reply reply = exchange(request("GET", "/api/windows", {{"X-Desktop-Token", token}}));
    EXPECT_EQ(reply.status, 200) << "request " << i << ": " << reply.body;
  }
}

TEST(WebGate, AHeadMustComeInTimeAndOnlySoManyAreWaitedForAtOnce) {
  WindowStore store;
  // The last argument sets the limits this test relies on: 200 ms for a head to arrive and at most
  // 4 connections waited for at once.
  WebServer web(store, token, INNKEEP_DESKTOP_WEB, [] {}, {std::chrono::milliseconds(200), 4});
  web.start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(web.port()) + "\r\n";

  UniqueFd late = connect_to(web.port());
  // The blank line that ends a head is missing, so the server goes on waiting until its 200 ms are
  // over.
  send_text(late.get(), "GET /api/windows HTTP/1.1\r\n" + host);
  EXPECT_EQ(read_reply(late.get()).status, 408) << "the head did not come in time";

  std::vector<UniqueFd> silent;
  for (int i = 0; i < 5; ++i) silent.push_back(connect_to(web.port()));
  Reply oldest = read_reply(silent[0].get());
  // Status 0 means closed without an answer. Had the connection run out of time instead, it would
  // have got a 408 like the one above.
  EXPECT_EQ(oldest.status, 0) << "the oldest of five silent connections went to make room for the fifth";

  // In turn: no version, a target without a leading slash, another version, and a header line
  // without a colon.
  for (const char* bad : {"GET /api/windows\r\n\r\n", "GET api HTTP/1.1\r\n\r\n", "GET / HTTP/2\r\n\r\n",
                          "GET / HTTP/1.1\r\nno colon\r\n\r\n"}) {
    UniqueFd fd = connect_to(web.port());
    send_text(fd.get(), bad);
    EXPECT_EQ(read_reply(fd.get()).status, 400) << bad;
  }
  UniqueFd twice = connect_to(web.port());
  // Apart from the repeated Host this request is complete and carries the token, so the 400 is
  // owed to the repetition alone.
  send_text(twice.get(), "GET /api/windows HTTP/1.1\r\n" + host + host + "X-Desktop-Token: " + token + "\r\n\r\n");
  Reply refused = read_reply(twice.get());
  EXPECT_EQ(refused.status, 400) << "two Hosts: " << refused.body;
  UniqueFd huge = connect_to(web.port());
  // This head never ends either, so the server has to judge its size while it is still arriving.
  send_text(huge.get(), "GET / HTTP/1.1\r\nX-Big: " + std::string(20000, 'a'));
  EXPECT_EQ(read_reply(huge.get()).status, 431);
}

// Start and stop follow each other at once, on a thread of their own so that a hang shows as a
// time-out. The order of events inside the server varies from run to run, hence the 50 rounds.
TEST(WebServerLife, AStopThatComesBeforeTheServingThreadListensStillEndsIt) {
  WindowStore store;
  for (int round = 0; round < 50; ++round) {
    auto web = std::make_shared<WebServer>(store, token, INNKEEP_DESKTOP_WEB, [] {});
    auto ended = std::async(std::launch::async, [web] {
      web->start();
      web->stop();
    });
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "round " << round;
  }
}

}  // namespace
