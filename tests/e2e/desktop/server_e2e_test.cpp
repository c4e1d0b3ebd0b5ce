// The desktop server's own life: it ends cleanly on a failure, and always when its root goes.
#include <innkeep/desktop.h>
#include <innkeep/root.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "child_process.h"

namespace {

using innkeep::test::ChildProcess;

TEST(DesktopServer, AFailureAfterTheWebServerStartedEndsWithItsReason) {
  // A folder where the socket goes: the process socket cannot be made once the page is served.
  std::filesystem::create_directories(innkeep::desktop::socket_path() + "/in the way");
  ChildProcess server("desktop-server", {});
  EXPECT_EQ(server.wait(), 1) << "a clean failure, not an abort";
}

TEST(DesktopServer, ItsLogHoldsNoSecret) {
  auto started = innkeep::test::desktop_tool({"start"});
  ASSERT_EQ(started.status, 0);
  std::string url = started.output.substr(0, started.output.find('\n'));
  std::string token = url.substr(url.find("token=") + 6);
  ASSERT_EQ(token.size(), 32u) << url;
  // Requests with and without the token, so whatever the server logs of them is there too.
  EXPECT_EQ(innkeep::test::desktop_tool({"list"}).status, 0);
  EXPECT_EQ(innkeep::test::desktop_tool({"stop"}).status, 0);
  std::ifstream file(innkeep::run_path() + "/desktop.log");
  std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("desktop: serving"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos) << log;
}

TEST(DesktopServer, EndsWhenItsRootGoes) {
  innkeep::run_path();  // as a process that starts a desktop has it
  ChildProcess server("desktop-server", {"--ready-fd", "1"});
  ASSERT_EQ(server.read_line(), "ready");
  std::filesystem::remove_all(innkeep::root_path());
  EXPECT_EQ(server.wait(), 0);
}

TEST(DesktopServer, EndsWhenItsRootGoesWhileItStarts) {
  const std::string root = innkeep::root_path();
  for (int round = 0; round < 20; ++round) {
    innkeep::run_path();
    ChildProcess server("desktop-server", {});
    std::filesystem::remove_all(root);
    // However far it got before the root went, it ends: by failing to start or by seeing it go.
    int status = server.wait();
    EXPECT_TRUE(status == 0 || status == 1) << "round " << round << ": status " << status;
    EXPECT_FALSE(std::filesystem::exists(root)) << "round " << round << ": the server made the root anew";
  }
  innkeep::run_path();
}

}  // namespace
