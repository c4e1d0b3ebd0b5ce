// Grintovel end to end: the program against Zuloquent, which activation starts for it, with the
// boxes of both answered through the desktop: a call completed by dismissing the server's box,
// a call cancelled from the client's box while the server's box stays up, nested calls of two
// clients inside one server, and a server nobody registered.
#include <innkeep/desktop.h>
#include <innkeep/registry.h>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_root.h"

namespace {

using innkeep::test::ChildProcess;
using innkeep::test::desktop_tool;
using nlohmann::json;

// Far longer than a server's idle time and pause; a wait that reaches it has failed.
constexpr std::chrono::seconds kBound{60};
constexpr char kAnnouncement[] = "Before calling GetPage() asynchronously.";
constexpr char kServerCaption[] = "Inside GetPage()";
constexpr char kServerText[] = "Click Okay to complete the call!";
constexpr char kClientCaption[] = "Grintovel";
constexpr char kClientText[] = "Do you wish to cancel the call?";

int run_to_end(const std::string& program, const std::vector<std::string>& arguments) {
  ChildProcess child(program, arguments);
  child.close_input();
  return child.wait(kBound);
}

// Nothing while no desktop runs yet.
std::vector<json> boxes_with(const std::string& caption) {
  std::vector<json> found;
  const auto listed = desktop_tool({"list", "--json"});
  if (listed.status != 0) return found;
  for (const json& window : json::parse(listed.output))
    if (window["caption"] == caption) found.push_back(window);
  return found;
}

// Waits for a box with the caption and text that is not among `known` and returns it as the
// desktop lists it; the desktop's own wait finds the first such box, the listing any later one.
json await_box(const std::string& caption, const std::string& text, const std::vector<int>& known = {}) {
  auto found = desktop_tool({"wait", "--caption", caption, "--text", text, "--timeout", "60", "--json"});
  EXPECT_EQ(found.status, 0) << found.output;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (found.status == 0 && std::chrono::steady_clock::now() < deadline) {
    for (const json& box : boxes_with(caption))
      if (box["text"] == text && std::find(known.begin(), known.end(), box["id"].get<int>()) == known.end()) return box;
  }
  ADD_FAILURE() << "no new box " << caption;
  return json::object();
}

void answer(const json& box, const std::string& what) {
  ASSERT_TRUE(box.contains("id"));
  auto done = desktop_tool({"answer", std::to_string(box["id"].get<int>()), what});
  EXPECT_EQ(done.status, 0) << done.output;
}

// Reads a client's output while answering No to every cancel question it asks meanwhile, so that
// a call the test completes from the server's side ends however many turns it took.
bool wait_answering_no(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 100) > 0) return true;
    for (const json& box : boxes_with(kClientCaption)) answer(box, "no");
  }
}

// The adopted children running `program` (the desktop's server is adopted too).
std::vector<pid_t> children_named(const std::string& program) {
  std::vector<pid_t> found = innkeep::test::adopted_children();
  std::erase_if(found, [&](pid_t pid) { return innkeep::test::process_name(pid) != program; });
  return found;
}

std::string line_of(const std::string& text) { return "\r::::::::     " + text + "     ::::::::"; }

class Grintovel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_EQ(run_to_end("regsvr", {"--platform"}), 0);
    ASSERT_EQ(run_to_end("regsvr", {innkeep::test::bin_folder() + "/ZuloquentPS.so"}), 0);
  }
  void TearDown() override { EXPECT_EQ(desktop_tool({"stop"}).status, 0); }

  static void register_server() { ASSERT_EQ(run_to_end("Zuloquent", {"-RegServer"}), 0); }

  // The one server activation started, once it has ended: its exit status.
  static std::optional<int> server_end() {
    const std::vector<pid_t> servers = children_named("Zuloquent");
    EXPECT_EQ(servers.size(), 1u);
    if (servers.size() != 1) return std::nullopt;
    return innkeep::test::adopted_exit_status(servers[0], kBound);
  }
};

TEST_F(Grintovel, DismissingTheServersBoxCompletesTheCallAndTheProgramExitsZero) {
  register_server();
  ChildProcess client("Grintovel", {});
  client.close_input();
  EXPECT_EQ(client.read_line(kBound), kAnnouncement);
  const json box = await_box(kServerCaption, kServerText);
  EXPECT_EQ(box["program"], "Zuloquent");
  EXPECT_EQ(box["default"], 1) << "OK only";
  answer(box, "ok");
  client.wait_with(&wait_answering_no);
  const std::string spun = client.read_rest(kBound);
  EXPECT_EQ(client.wait(kBound), 0);
  EXPECT_EQ(spun.rfind(line_of("   \\"), 0), 0u) << "the spinner turned while the call was out: " << spun;
  EXPECT_NE(spun.back(), '\n') << "the last spinner line stays without a line feed";
  EXPECT_EQ(server_end(), 0) << "the server ends by itself once the client let go";
}

TEST_F(Grintovel, NoKeepsTheCallYesCancelsItWhileTheServersBoxStaysAndTheServerEndsAfterItsBox) {
  register_server();
  ChildProcess client("Grintovel", {});
  client.close_input();
  EXPECT_EQ(client.read_line(kBound), kAnnouncement);
  const json server_box = await_box(kServerCaption, kServerText);

  const json first = await_box(kClientCaption, kClientText);
  EXPECT_EQ(first["pid"], client.pid());
  EXPECT_EQ(first["default"], 6) << "Yes and No";
  // Turn 157 ends the line of four hyphens before it asks.
  const std::string to_first = client.read_line(kBound);
  EXPECT_EQ(to_first.substr(to_first.rfind('\r')), line_of("----"));
  answer(first, "no");
  const json second = await_box(kClientCaption, kClientText, {first["id"].get<int>()});
  const std::string to_second = client.read_line(kBound);
  EXPECT_EQ(to_second.rfind(line_of("   \\"), 0), 0u) << "No let the spinner start over";
  EXPECT_EQ(to_second.substr(to_second.rfind('\r')), line_of("----"));
  answer(second, "yes");
  const std::string after = client.read_rest(kBound);
  EXPECT_EQ(client.wait(kBound), 0);
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 0) << "nothing printed after the cancel's turn";
  EXPECT_EQ(after.substr(after.rfind('\r')), line_of("   \\")) << "the turn that asked, once answered";

  const std::vector<json> open = boxes_with(kServerCaption);
  ASSERT_EQ(open.size(), 1u) << "the cancelled call's box is still up";
  EXPECT_EQ(open[0]["id"], server_box["id"]);
  answer(server_box, "ok");
  EXPECT_EQ(server_end(), 0);
}

TEST_F(Grintovel, ASecondCallersGetPageOpensASecondBoxNestedInTheFirst) {
  register_server();
  ChildProcess first("Grintovel", {}, &wait_answering_no);
  first.close_input();
  EXPECT_EQ(first.read_line(kBound), kAnnouncement);
  const json outer = await_box(kServerCaption, kServerText);
  ChildProcess second("Grintovel", {}, &wait_answering_no);
  second.close_input();
  EXPECT_EQ(second.read_line(kBound), kAnnouncement);
  const json inner = await_box(kServerCaption, kServerText, {outer["id"].get<int>()});
  EXPECT_EQ(inner["pid"], outer["pid"]) << "one server serves both callers";

  answer(inner, "ok");
  second.read_rest(kBound);
  EXPECT_EQ(second.wait(kBound), 0) << "the nested call completes first";
  answer(outer, "ok");
  first.read_rest(kBound);
  EXPECT_EQ(first.wait(kBound), 0);
  EXPECT_EQ(server_end(), 0);
}

bool key_exists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST_F(Grintovel, ZuloquentsSwitchesWriteAndRemoveItsClassAndApplicationKeysAndExitZero) {
  const std::string clsid = "CLSID\\{BED97240-A787-4080-8711-5B7898527FAD}";
  const std::string appid = "AppID\\{B1ACF4F9-1864-44BD-9AC2-B40B9F80364F}";
  EXPECT_EQ(run_to_end("Zuloquent", {"/regserver"}), 0);
  EXPECT_TRUE(key_exists(clsid + "\\LocalServer32"));
  EXPECT_TRUE(key_exists(appid));
  EXPECT_TRUE(key_exists("AppID\\Zuloquent.EXE"));
  EXPECT_EQ(run_to_end("Zuloquent", {"-UNREGSERVER"}), 0);
  EXPECT_FALSE(key_exists(clsid));
  EXPECT_FALSE(key_exists(appid));
  EXPECT_FALSE(key_exists("AppID\\Zuloquent.EXE"));
  EXPECT_TRUE(key_exists("AppID")) << "the shared parent stays";
}

TEST_F(Grintovel, WithoutARegisteredServerItPrintsNothingSaysWhyOnStandardErrorAndExitsOne) {
  const std::string errors = innkeep::test::temp_root() + "/grintovel.err";
  ChildProcess client("/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", innkeep::test::bin_folder() + "/Grintovel", errors});
  client.close_input();
  EXPECT_EQ(client.read_rest(kBound), "");
  EXPECT_EQ(client.wait(kBound), 1);
  std::ifstream written(errors);
  std::string line;
  std::getline(written, line);
  EXPECT_EQ(line, "Grintovel: Class not registered");
  EXPECT_TRUE(children_named("Zuloquent").empty()) << "no server was started";
}

}  // namespace
