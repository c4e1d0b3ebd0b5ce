/*
 * Drives the desktop's WindowStore directly, with a FakeProcess as the program that owns the
 * windows. Messages given to tell() create and change windows; click, answer, type and close act
 * on them as a person would. An accepted action shows up in list() or as a message that
 * next_message() reads, while a refused one throws ActionError and must leave both untouched.
 * Messages are read in the order they were written, so each expected one has to be taken before
 * told_nothing() can say anything about a later action.
 */
#include <gtest/gtest.h>
#include <innkeep/desktop_protocol.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fake_process.h"
#include "window_message.h"
#include "window_store.h"

namespace {

using innkeep::desktop::ActionError;
using innkeep::desktop::Process;
using innkeep::desktop::WindowStore;
using innkeep::test::FakeProcess;
using nlohmann::json;

// The default is the id of the first button, so the array must not be empty: yes_no gives 6. The
// close value goes in as raw JSON, where "null" makes a box that cannot be closed.
std::string box(int handle, const char* caption, const char* buttons, const char* close) {
  return std::string(R"({"op":"create","window":)") + std::to_string(handle) + R"(,"kind":"box","caption":")" +
         caption + R"(","text":"t","visible":true,"buttons":)" + buttons + R"(,"default":)" +
         std::to_string(json::parse(buttons)[0]["id"].get<int>()) + R"(,"close":)" + close + "}";
}

constexpr const char* ok = R"([{"id":1,"text":"OK"}])";
constexpr const char* ok_cancel = R"([{"id":1,"text":"OK"},{"id":2,"text":"Cancel"}])";
// The & marks a shortcut letter and is no part of the name a person gives: "yes" and "NO" find
// these buttons in any case.
constexpr const char* yes_no = R"([{"id":6,"text":"&Yes"},{"id":7,"text":"&No"}])";

TEST(WindowStore, APersonsAnswerReachesTheBoxsProcessAndTheBoxGoes) {
  struct Case {
    const char* buttons;
    const char* close;
    bool by_click;
    const char* what;
    int result;  // 0: refused
  };
  // "close" and "cancel" give the box's close value, which is 1 for a lone OK and 2 with a Cancel
  // button. Where that value is null both are refused. A button can also be named by its id, as
  // "7" shows.
  for (const Case& c :
       {Case{ok, "1", false, "ok", 1}, Case{ok, "1", true, "close", 1}, Case{ok, "1", true, "OK", 1},
        Case{ok_cancel, "2", true, "close", 2}, Case{ok_cancel, "2", false, "cancel", 2},
        Case{yes_no, "null", true, "yes", 6}, Case{yes_no, "null", true, "7", 7}, Case{yes_no, "null", false, "NO", 7},
        Case{yes_no, "null", true, "close", 0}, Case{yes_no, "null", false, "cancel", 0},
        Case{ok, "1", false, "maybe", 0}, Case{ok, "1", true, "Retry", 0}}) {
    SCOPED_TRACE(std::string(c.buttons) + " " + c.what);
    WindowStore store;
    FakeProcess app;
    app.tell(store, box(77, "Question", c.buttons, c.close));
    // Wrapped in a lambda so that the action runs inside the check that expects it to throw or to
    // return, and just once for each case.
    auto act = [&] { return c.by_click ? store.click("Question", c.what) : store.answer("Question", c.what); };
    if (c.result == 0) {
      EXPECT_THROW(act(), ActionError);
      EXPECT_EQ(store.list().size(), 1u) << "a refused answer leaves the box open";
      EXPECT_TRUE(app.told_nothing()) << "the process hears of no refused answer";
      continue;
    }
    EXPECT_EQ(act()["result"], c.result);
    EXPECT_EQ(app.next_message(), (json{{"op", "answer"}, {"window", 77}, {"result", c.result}}));
    EXPECT_TRUE(store.list().empty());
    EXPECT_THROW(store.answer("Question", "ok"), ActionError) << "an answered box takes no second answer";
    EXPECT_TRUE(app.told_nothing());
  }
}

// Both processes use handle 1, so a handle alone does not identify a window; the store gives each
// window an id of its own.
TEST(WindowStore, WindowsAreNamedByIdOrNewestCaptionAndGoWithTheirProcess) {
  WindowStore store;
  auto app = std::make_unique<FakeProcess>();
  FakeProcess other;
  app->tell(store, box(1, "Same", ok, "1"));
  app->tell(store, box(2, "Same", ok_cancel, "2"));
  other.tell(store, box(1, "Other", ok, "1"));
  ASSERT_EQ(store.list().size(), 3u);
  EXPECT_EQ(store.list()[0]["pid"], 4242);

  EXPECT_EQ(store.click("Same", "cancel")["result"], 2) << "the newest window with the caption";
  EXPECT_EQ(app->next_message()["window"], 2);
  // Box 2 has been answered and is gone, so "Same" now means box 1, which has only an OK button.
  EXPECT_THROW(store.click("Same", "cancel"), ActionError) << "the older box has no Cancel";
  // The first entry is box 1, the oldest window left. Its store id, written as a decimal string,
  // works where a caption would.
  std::string first_id = std::to_string(store.list()[0]["id"].get<int>());
  EXPECT_EQ(store.answer(first_id, "ok")["result"], 1);

  app->tell(store, box(3, "Going", ok, "1"));
  // Read after the new box was created, so that only forget() can account for the difference.
  uint64_t before = store.version();
  store.forget(app->process);
  EXPECT_NE(store.version(), before) << "waiters hear of the change";
  ASSERT_EQ(store.list().size(), 1u);
  EXPECT_EQ(store.list()[0]["caption"], "Other");
  // "404" is neither the id nor the caption of a window here.
  EXPECT_THROW(store.click("404", "ok"), ActionError);
}

// The controls stay in the order of the create message, which the indexes below rely on: 2 is the
// edit 201 and 3 the static 205.
TEST(WindowStore, DialogPressesAndTypingGoToTheProcess) {
  WindowStore store;
  FakeProcess app;
  app.tell(store, R"({"op":"create","window":9,"kind":"dialog","caption":"Desk","text":"","visible":false,"x":0,
      "y":0,"cx":187,"cy":171,"font":{"name":"MS Sans Serif","size":8},"controls":[
      {"id":1,"kind":"button","text":"&Reserve","x":69,"y":120,"cx":50,"cy":14,"style":1342242817,"exstyle":0},
      {"id":3,"kind":"button","text":"Off","x":0,"y":0,"cx":5,"cy":5,"style":1476460544,"exstyle":0},
      {"id":201,"kind":"edit","text":"","x":68,"y":9,"cx":114,"cy":14,"style":1350631552,"exstyle":0},
      {"id":205,"kind":"static","text":"Ready","x":3,"y":148,"cx":179,"cy":20,"style":1342312448,"exstyle":512}]})");
  app.tell(store, R"({"op":"text","window":9,"control":205,"text":"The operation completed successfully."})");
  app.tell(store, R"({"op":"show","window":9,"visible":true})");
  json shown = store.list()[0];
  EXPECT_EQ(shown["visible"], true);
  EXPECT_EQ(shown["controls"][3]["text"], "The operation completed successfully.");

  store.type("Desk", "201", "Cardosa");
  // Typing tells the process and also changes the store's own copy, so the list shows the new text
  // without any reply from the process.
  EXPECT_EQ(app.next_message(), (json{{"op", "text"}, {"window", 9}, {"control", 201}, {"text", "Cardosa"}}));
  EXPECT_EQ(store.list()[0]["controls"][2]["text"], "Cardosa");
  store.click("Desk", "reserve");
  EXPECT_EQ(app.next_message(), (json{{"op", "command"}, {"window", 9}, {"control", 1}, {"code", 0}}));
  // No button here is labelled Close, so the name falls through to the close box.
  store.click("Desk", "close");
  EXPECT_EQ(app.next_message()["control"], 2) << "the close box sends IDCANCEL";

  EXPECT_THROW(store.type("Desk", "205", "x"), ActionError) << "a static is not an edit";
  EXPECT_THROW(store.click("Desk", "3"), ActionError) << "a disabled button cannot be pressed";
  EXPECT_THROW(store.answer("Desk", "ok"), ActionError) << "a dialog takes no answer";
  EXPECT_EQ(store.list()[0]["controls"][2]["text"], "Cardosa") << "refused actions changed nothing";
  EXPECT_TRUE(app.told_nothing()) << "and the process heard of none of them";
}

TEST(WindowStore, AButtonsTextWinsOverTheCloseBoxWhichHasAnActionOfItsOwn) {
  WindowStore store;
  FakeProcess app;
  app.tell(store, R"({"op":"create","window":9,"kind":"dialog","caption":"Desk","text":"","visible":true,"x":0,
      "y":0,"cx":187,"cy":171,"font":{"name":"MS Sans Serif","size":8},"controls":[
      {"id":8,"kind":"button","text":"&Close","x":130,"y":120,"cx":50,"cy":14,"style":1342242816,"exstyle":0}]})");
  // By label in either case, or by id, the button is what gets pressed.
  for (const char* name : {"Close", "close", "8"}) {
    store.click("Desk", name);
    EXPECT_EQ(app.next_message()["control"], 8) << name << " presses the button labelled Close";
  }
  // close() passes over the button labelled Close and always means the close box, whose command is
  // 2.
  EXPECT_EQ(store.close("Desk")["command"], 2);
  EXPECT_EQ(app.next_message()["control"], 2) << "the close box sends IDCANCEL";

  app.tell(store, box(10, "Closable", ok_cancel, "2"));
  app.tell(store, box(11, "Unclosable", yes_no, "null"));
  // The refusal is tried first and the silence checked at once, so the message read at the end can
  // only come from the box that does close.
  EXPECT_THROW(store.close("Unclosable"), ActionError) << "a box without a close box";
  EXPECT_TRUE(app.told_nothing());
  EXPECT_EQ(store.close("Closable")["result"], 2);
  EXPECT_EQ(app.next_message(), (json{{"op", "answer"}, {"window", 10}, {"result", 2}}));
}

}  // namespace
