// The switches of a local-server program's command line.
#include <frame/server_switch.h>

#include <gtest/gtest.h>

namespace {

using frame::ServerSwitch;

TEST(ServerSwitch, OnlyAWholeRemainderAfterASwitchCharacterCounts) {
  struct Case {
    const char* line;
    ServerSwitch expected;
  } cases[] = {
      {"/opt/innkeep/Zuloquent -RegServer", ServerSwitch::register_server},
      {"/opt/innkeep/Zuloquent /regserver", ServerSwitch::register_server},
      {"/opt/innkeep/Zuloquent -REGSERVER", ServerSwitch::register_server},
      // The first "-" leaves "-RegServer", which does not match; the second leaves "RegServer".
      {"/opt/innkeep/Zuloquent --RegServer", ServerSwitch::register_server},
      {"/opt/innkeep/Zuloquent -UnregServer", ServerSwitch::unregister_server},
      {"/opt/innkeep/Zuloquent /unregSERVER", ServerSwitch::unregister_server},
      {"/opt/innkeep/Zuloquent /RegServer x", ServerSwitch::run},
      {"/opt/innkeep/Zuloquent -RegServer ", ServerSwitch::run},
      {"/opt/innkeep/Zuloquent -RegServer -Embedding", ServerSwitch::run},
      {"/opt/innkeep/Zuloquent -Embedding", ServerSwitch::run},
      {"/opt/innkeep/Zuloquent", ServerSwitch::run},
      {"/opt/innkeep/Zuloquent -", ServerSwitch::run},
      {"/opt/innkeep/Zuloquent RegServer", ServerSwitch::run},
      {"", ServerSwitch::run},
      // A path with its own "-" and "/" is scanned too; only a whole remainder counts.
      {"/opt/inn-keep/reg-server/Zuloquent -RegServer", ServerSwitch::register_server},
      {"/opt/inn-keep/Zuloquent-RegServer", ServerSwitch::register_server},
      {"/opt/RegServer", ServerSwitch::register_server},
      {"/opt/RegServer/Zuloquent", ServerSwitch::run},
      {"/opt/inn-keep/Zuloquent -Embedding", ServerSwitch::run},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(frame::scan_command_line(c.line), c.expected);
  }
}

}  // namespace
