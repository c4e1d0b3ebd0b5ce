// Message boxes shown by a real program and answered through the desktop tool.
#include <innkeep/desktop.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <set>

#include "child_process.h"

namespace {

using innkeep::test::ChildProcess;
using innkeep::test::desktop_tool;
using nlohmann::json;

class MessageBoxE2E : public ::testing::Test {
 protected:
  // Runs after every test, so each one begins with no desktop running. A test may already have
  // stopped the desktop itself, as the last one does, and this second stop must still exit with 0.
  void TearDown() override { EXPECT_EQ(desktop_tool({"stop"}).status, 0); }

  // Waits for a window with the caption and returns it as the desktop lists it.
  static json await(const std::string& caption, const std::string& text = "") {
    // The tool does the waiting, for up to 60 seconds, so the tests need no sleeps or polling of
    // their own.
    auto found = desktop_tool({"wait", "--caption", caption, "--text", text, "--timeout", "60", "--json"});
    // A function that returns a value cannot use ASSERT, so a failed wait is recorded here and the
    // parse below then throws if the output is not JSON.
    EXPECT_EQ(found.status, 0) << found.output;
    return json::parse(found.output);
  }
};

TEST_F(MessageBoxE2E, AnswersMapToTheBoxTypesResults) {
  // One row per box: what the program is asked to show, how the tool answers it, and the number
  // the program's call must then return.
  struct Case {
    const char* type;
    const char* caption;  // "-": a null caption
    const char* shown_caption;
    const char* verb;  // answer or click
    const char* what;
    int result;
    int default_result;
  };
  // Results are the Win32 ones: 1 OK, 2 Cancel, 6 Yes, 7 No. Closing a box with a Cancel button
  // gives 2, while closing one that has only OK gives 1. In 0x104 the 4 asks for Yes and No and
  // the 0x100 makes the second button the default, hence 7 where plain 4 has 6.
  const Case cases[] = {
      {"0", "Plain", "Plain", "answer", "ok", 1, 1},
      {"0", "-", "Error", "click", "close", 1, 1},
      {"1", "OkCancel", "OkCancel", "click", "close", 2, 1},
      {"1", "OkCancel", "OkCancel", "click", "OK", 1, 1},
      {"3", "YesNoCancel", "YesNoCancel", "answer", "no", 7, 6},
      {"3", "YesNoCancel", "YesNoCancel", "answer", "cancel", 2, 6},
      {"4", "YesNo", "YesNo", "answer", "yes", 6, 6},
      {"0x104", "YesNo", "YesNo", "click", "No", 7, 7},
      {"1w", "Wide caf\u00e9 \u2615", "Wide caf\u00e9 \u2615", "answer", "cancel", 2, 1},
      {"0w", "-", "Error", "answer", "ok", 1, 1},
  };
  ChildProcess app("desktop_app", {"boxes"});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.verb + " " + c.what);
    // Requests are one line each, so the line feed travels as a backslash and an n; the box must
    // show a real line feed in its place.
    app.write_line(std::string(c.type) + " " + c.caption + "|first line\\nsecond line");
    json box = await(c.shown_caption);
    EXPECT_EQ(box["kind"], "box");
    EXPECT_EQ(box["text"], "first line\nsecond line") << "line feeds are kept";
    EXPECT_EQ(box["pid"], app.pid());
    EXPECT_EQ(box["program"], "desktop_app");
    EXPECT_EQ(box["default"], c.default_result);
    // Answered by id, because several rows share a caption.
    auto done = desktop_tool({c.verb, std::to_string(box["id"].get<int>()), c.what});
    EXPECT_EQ(done.status, 0) << done.output;
    // Reading the result also ends the row: the box has returned before the next request goes out,
    // so a wait for the same caption cannot find the old box.
    EXPECT_EQ(app.read_line(), "result " + std::to_string(c.result));
  }
}

// Type 4 has only Yes and No, so there is no cancel result that closing or cancelling could give.
TEST_F(MessageBoxE2E, AnAnswerTheBoxDoesNotHaveIsRefusedAndTheBoxStays) {
  ChildProcess app("desktop_app", {"boxes"});
  app.write_line("4 Choose|Yes or no?");
  std::string id = std::to_string(await("Choose")["id"].get<int>());
  // Four of the requests aim at the open box and the last at a caption that no window has. Each
  // list has three entries, which the refused[2] below relies on.
  for (const std::vector<std::string>& refused : {std::vector<std::string>{"click", id, "close"},
                                                  {"answer", id, "cancel"},
                                                  {"answer", id, "perhaps"},
                                                  {"click", id, "Maybe"},
                                                  {"click", "No Such Window", "OK"}}) {
    auto done = desktop_tool(refused);
    EXPECT_EQ(done.status, 1) << refused[2];
  }
  // The same id shows that this is the first box still waiting, not a new one under the same
  // caption.
  EXPECT_EQ(await("Choose")["id"].dump(), id) << "the box is still open";
  // A window can be named by its caption as well as by its id.
  EXPECT_EQ(desktop_tool({"answer", "Choose", "no"}).status, 0);
  EXPECT_EQ(app.read_line(), "result 7");

  app.write_line("9 Bad|an unknown button set");
  EXPECT_EQ(app.read_line(), "result 0") << "an unknown type fails at once";
}

TEST_F(MessageBoxE2E, ABoxOpenedInsideAnotherBoxsModalLoopNests) {
  ChildProcess app("desktop_app", {"nested"});
  await("Outer");
  EXPECT_EQ(app.read_line(), "inner opens on the box's thread");
  await("Inner");
  // The outer box answered first still returns only after the inner one.
  EXPECT_EQ(desktop_tool({"answer", "Outer", "yes"}).status, 0);
  // Closing yields 2, the cancel result, which tells the inner answer apart from the outer box's
  // 6.
  EXPECT_EQ(desktop_tool({"click", "Inner", "close"}).status, 0);
  // Both boxes run on one thread, so the inner call sits above the outer one on its stack and has
  // to return first, whichever was answered first.
  EXPECT_EQ(app.read_line(), "inner 2");
  EXPECT_EQ(app.read_line(), "outer 6");
  EXPECT_EQ(app.wait(), 0);
}

TEST_F(MessageBoxE2E, WorkPostedWhileABoxIsOpenRunsOnItsThread) {
  ChildProcess app("desktop_app", {"work"});
  await("Work");
  // Read before the box is answered: the item ran inside the box's modal loop.
  EXPECT_EQ(app.read_line(), "work ran on the box's thread");
  EXPECT_EQ(desktop_tool({"answer", "Work", "ok"}).status, 0);
  // Comes second in the output, since the posted work wrote its line while the box was still open.
  EXPECT_EQ(app.read_line(), "box 1");
  EXPECT_EQ(app.wait(), 0);
}

TEST_F(MessageBoxE2E, ADeadProcesssWindowsVanish) {
  ChildProcess doomed("desktop_app", {"boxes"});
  ChildProcess survivor("desktop_app", {"boxes"});
  doomed.write_line("0 Doomed|going");
  survivor.write_line("0 Survivor|staying");
  await("Doomed");
  await("Survivor");
  doomed.kill();
  // Death by a signal is reported as 128 plus its number, here 9 for SIGKILL, so 137.
  EXPECT_EQ(doomed.wait(), 128 + 9);
  // The desktop may notice the death a little later, so wait for the window to go before listing.
  auto gone = desktop_tool({"wait", "--caption", "Doomed", "--gone", "--timeout", "60"});
  EXPECT_EQ(gone.status, 0) << gone.output;
  json windows = json::parse(desktop_tool({"list", "--json"}).output);
  // Must stop the test on a mismatch, as the next line indexes the first window.
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]["caption"], "Survivor");
}

TEST_F(MessageBoxE2E, ProcessesStartingAtOnceShareOneDesktop) {
  std::vector<std::unique_ptr<ChildProcess>> apps;
  for (int i = 0; i < 4; ++i)
    apps.push_back(std::make_unique<ChildProcess>("desktop_app", std::vector<std::string>{"boxes"}));
  // No request waits for another's box, so the four processes can reach for a desktop at the same
  // time.
  for (int i = 0; i < 4; ++i) apps[i]->write_line("0 Racer " + std::to_string(i) + "|hello");
  for (int i = 0; i < 4; ++i) await("Racer " + std::to_string(i));
  json windows = json::parse(desktop_tool({"list", "--json"}).output);
  // Had a process ended up on another desktop, its box would be absent from this list and fewer
  // than four pids would remain.
  std::set<int> owners;
  for (const json& window : windows) owners.insert(window["pid"].get<int>());
  EXPECT_EQ(owners.size(), 4u) << "every process's box is on the one desktop: " << windows.dump();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(desktop_tool({"answer", "Racer " + std::to_string(i), "ok"}).status, 0);
    EXPECT_EQ(apps[i]->read_line(), "result 1");
  }
}

TEST_F(MessageBoxE2E, TheToolStartsStopsAndNamesTheDesktop) {
  EXPECT_EQ(desktop_tool({"url"}).status, 1) << "no desktop runs yet";
  auto started = desktop_tool({"start"});
  ASSERT_EQ(started.status, 0);
  auto url = desktop_tool({"url"});
  EXPECT_EQ(url.output, started.output);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(url.output.rfind("http://127.0.0.1:", 0), 0u) << url.output;
  struct stat info {};
  ASSERT_EQ(::stat(innkeep::desktop::url_path().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "only its owner may read the token";
  EXPECT_NE(url.output.find("?token="), std::string::npos);
  EXPECT_EQ(desktop_tool({"start"}).output, started.output) << "a second start finds the running desktop";
  EXPECT_EQ(desktop_tool({"wait", "--caption", "Nothing comes", "--timeout", "0.1"}).status, 3) << "time ran out";
  EXPECT_EQ(desktop_tool({"wait", "--caption", "Nothing comes", "--timeout", "soon"}).status, 1) << "not a number";
  EXPECT_EQ(desktop_tool({"stop"}).status, 0);
  EXPECT_EQ(desktop_tool({"url"}).status, 1) << "stopped";
  EXPECT_FALSE(innkeep::desktop::running_url());
  // Exit codes differ by cause: 2 for an unknown command, 3 for a wait that ran out, 1 for other
  // refusals.
  EXPECT_EQ(desktop_tool({"frobnicate"}).status, 2);
}

}  // namespace
