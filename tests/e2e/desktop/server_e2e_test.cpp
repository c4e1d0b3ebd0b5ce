// The desktop server's own life: it ends cleanly on a failure, and always when its root goes.
#include <innkeep/desktop.h>
#include <innkeep/root.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "child_process.h"

namespace {

using innkeep::test::ChildProcess;

TEST(DesktopServer, AFailureAfterTheWebServerStartedEndsWithItsReason) {
  // A folder where the socket goes: the process socket cannot be made once the page is served.
  std::filesystem::create_directories(innkeep::desktop::socket_path() + "/in the way");
  ChildProcess server("desktop-server", {});
  EXPECT_EQ(server.wait(), 1) << "a clean failure, not an abort";
}

}  // namespace
