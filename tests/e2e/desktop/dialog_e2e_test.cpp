// The desk's dialog shown by a real program and worked through the desktop tool.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"

namespace {

using innkeep::test::ChildProcess;
using innkeep::test::desktop_tool;
using nlohmann::json;

constexpr const char* caption = "Worldwide Hotel Reservations";

class DialogE2E : public ::testing::Test {
 protected:
  // The first line is printed while CreateDialogParamA is still running and the second after
  // ShowWindow. Reading both here lets a test's own reads begin with the events it causes.
  void SetUp() override {
    app = std::make_unique<ChildProcess>("desktop_app", std::vector<std::string>{"dialog"});
    ASSERT_EQ(app->read_line(), "init, first tab stop Reserve") << "WM_INITDIALOG names the first tab stop";
    ASSERT_EQ(app->read_line(), "shown");
  }
  // Runs before the fixture's members are destroyed, so `app` may still be running here; its
  // destructor then kills it.
  void TearDown() override { EXPECT_EQ(desktop_tool({"stop"}).status, 0); }

  // Waits for the window and returns a snapshot of it; later changes need another call.
  static json dialog() {
    auto found = desktop_tool({"wait", "--caption", caption, "--timeout", "60", "--json"});
    EXPECT_EQ(found.status, 0) << found.output;
    return json::parse(found.output);
  }
  // Returns the first match, so it suits unique ids but not the labels, which share -1. A missing
  // id records a failure and yields an empty object.
  static json control(const json& window, int id) {
    for (const json& item : window["controls"]) {
      if (item["id"] == id) return item;
    }
    ADD_FAILURE() << "no control " << id;
    return json::object();
  }
  std::unique_ptr<ChildProcess> app;
};

TEST_F(DialogE2E, TheDesktopShowsTheTemplateWithTheTextsSetDuringInitialisation) {
  json window = dialog();
  EXPECT_EQ(window["kind"], "dialog");
  EXPECT_EQ(window["visible"], true);
  EXPECT_EQ(window["pid"], app->pid());
  EXPECT_EQ((window["cx"].get<int>()), 187);
  EXPECT_EQ((window["cy"].get<int>()), 171);
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(window["font"], (json{{"name", "MS Sans Serif"}, {"size", 8}}));
  EXPECT_NE(window["style"].get<long long>() & 0x0800, 0) << "centred";

  std::vector<int> ids;
  for (const json& item : window["controls"]) ids.push_back(item["id"]);
  EXPECT_EQ(ids, (std::vector<int>{1, 8, 201, 202, 203, -1, -1, -1, -1, -1, -1, 206, 207, 208, 205}))
      << "template order, the labels' id -1";

  struct Expected {
    int id;
    const char* kind;
    const char* text;
  };
  // The edit and status texts were set by the program in WM_INITDIALOG.
  for (const Expected& e :
       {Expected{1, "button", "Reserve"}, Expected{8, "button", "Close"}, Expected{201, "edit", "Cardosa"},
        Expected{206, "edit", "Mozambique"}, Expected{208, "edit", "9/1/2000"}, Expected{207, "edit", "9/23/2000"},
        Expected{205, "static", "Initialised"}}) {
    json item = control(window, e.id);
    EXPECT_EQ(item["kind"], e.kind) << e.id;
    EXPECT_EQ(item["text"], e.text) << e.id;
  }
  json reserve = control(window, 1);
  // The low four bits hold the button's type as a number, so they are compared for equality;
  // single-bit styles are tested against zero.
  EXPECT_EQ(reserve["style"].get<long long>() & 0xF, 1) << "the default push button";
  EXPECT_NE(reserve["style"].get<long long>() & 0x10000, 0) << "a tab stop";
  EXPECT_NE(control(window, 201)["style"].get<long long>() & 0x80, 0) << "scrolls horizontally";
  // Reached by position because its id is shared: index 5 is the first -1 in the order checked
  // above.
  EXPECT_EQ(window["controls"][5]["style"].get<long long>() & 0x3, 2) << "a right-aligned label";
  json status = control(window, 205);
  EXPECT_NE(status["style"].get<long long>() & 0x1000, 0) << "sunken";
  EXPECT_EQ(status["exstyle"], 0x200) << "client edge";

  // The list names the label each edit stands beside, wherever the label lies in the template.
  std::string listed = desktop_tool({"list"}).output;
  // The City line stops before the text, so its content is not checked here.
  for (const char* line : {"  edit 201 beside \"Hotel Name:\": \"Cardosa\"\n",
                           "  edit 202 beside \"City:\": ", "  edit 206 beside \"Country:\": \"Mozambique\"\n",
                           "  edit 208 beside \"Arrival Date:\": \"9/1/2000\"\n",
                           "  edit 207 beside \"Departure Date:\": \"9/23/2000\"\n", "  button 8: \"Close\"\n"}) {
    EXPECT_NE(listed.find(line), std::string::npos) << line << " in\n" << listed;
  }
}

TEST_F(DialogE2E, TypedTextsAreWhatTheProgramReadsAndItsMessagesFlowWhileItsBoxIsOpen) {
  // Called for its wait alone, so the desktop knows the window before anything is typed into it.
  dialog();
  EXPECT_EQ(desktop_tool({"type", caption, "201", "Hotel Zed"}).status, 0);
  EXPECT_EQ(desktop_tool({"type", caption, "208", "10/2/2000"}).status, 0);
  // An empty text clears the field, which gives the two adjacent bars in the line expected below.
  EXPECT_EQ(desktop_tool({"type", caption, "203", ""}).status, 0);
  EXPECT_EQ(desktop_tool({"click", caption, "Reserve"}).status, 0);
  // The program reports its fields in the order 201, 202, 203, 206, 208, 207, so the untouched 202
  // is still Maputo. Code 0 is the high word of WM_COMMAND's wparam.
  EXPECT_EQ(app->read_line(), "reserve Hotel Zed|Maputo||Mozambique|10/2/2000|9/23/2000 code 0");
  // The program is still inside its WM_COMMAND handler, so its own message loop cannot have
  // dispatched this; the line arrives before the box is answered.
  EXPECT_EQ(app->read_line(), "WM_APP 7 dispatched") << "dispatched inside the box's modal loop";
  auto box = desktop_tool({"wait", "--caption", "Desk", "--text", "Reserved", "--timeout", "60"});
  EXPECT_EQ(box.status, 0);
  // Needs a fresh snapshot; the program set this text before it opened the box.
  EXPECT_EQ(control(dialog(), 205)["text"], "Reserved Hotel Zed") << "the program's own text reached the desktop";
  EXPECT_EQ(desktop_tool({"answer", "Desk", "ok"}).status, 0);
  // Answering "ok" makes MessageBoxA return IDOK, which is 1.
  EXPECT_EQ(app->read_line(), "box 1");

  // Refused: no such edit, a label is not an edit, a dialog takes no answer.
  for (const std::vector<std::string>& refused : {std::vector<std::string>{"type", caption, "999", "x"},
                                                  {"type", caption, "205", "x"},
                                                  {"answer", caption, "ok"}}) {
    EXPECT_EQ(desktop_tool(refused).status, 1) << refused[2];
  }
  // The refused commands left the typed text as it was.
  EXPECT_EQ(control(dialog(), 201)["text"], "Hotel Zed");
  struct Read {
    std::vector<std::string> arguments;
    int status;
    std::string output;
  };
  // With an id the tool prints that control's text, without one the caption. A failed read gives
  // status 1 and nothing on standard output, the only stream captured.
  for (const Read& read :
       {Read{{"read", caption, "201"}, 0, "Hotel Zed\n"}, Read{{"read", caption}, 0, std::string(caption) + "\n"},
        Read{{"read", caption, "205"}, 0, "Reserved Hotel Zed\n"}, Read{{"read", caption, "4"}, 1, ""},
        Read{{"read", "Nobody"}, 1, ""}}) {
    auto done = desktop_tool(read.arguments);
    EXPECT_EQ(done.status, read.status) << read.arguments.back();
    EXPECT_EQ(done.output, read.output) << read.arguments.back();
  }
}

TEST_F(DialogE2E, TheCloseBoxSendsCancelAndTheCloseButtonEndsTheProgram) {
  dialog();
  EXPECT_EQ(desktop_tool({"close", caption}).status, 0);
  // The program answers IDCANCEL by printing this line and keeps the dialog open, which is why the
  // Close button can still be clicked.
  EXPECT_EQ(app->read_line(), "cancel");
  // The button's text wins over the close box's name.
  EXPECT_EQ(desktop_tool({"click", caption, "Close"}).status, 0);
  EXPECT_EQ(app->read_line(), "close");
  // The button destroys the window and posts quit code 0; the message loop ends and returns that
  // code as the exit status checked next.
  EXPECT_EQ(app->read_line(), "quit, dialog destroyed");
  EXPECT_EQ(app->wait(), 0);
  EXPECT_EQ(desktop_tool({"wait", "--caption", caption, "--gone", "--timeout", "60"}).status, 0);
}

// A plain TEST, since the fixture would start the program in dialog mode. This mode asks for
// template 999 and exits with 0 even though no dialog was created.
TEST(DialogE2EFailures, AMissingTemplateGivesNoDialogAndTheResourceError) {
  ChildProcess app("desktop_app", {"missing"});
  EXPECT_EQ(app.read_line(), "no dialog: error 1814");
  EXPECT_EQ(app.wait(), 0);
}

}  // namespace
