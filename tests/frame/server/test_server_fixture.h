#pragma once
// What the tests that run the frame's test program share: the test's thread as a client in a
// single-threaded apartment with the platform's classes registered, copies of the program, its
// runs as a server, and what a client sees of its end.
#include <frame/server_module.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestServer.h"
#include "server_process.h"

namespace frame::test {

using Clock = std::chrono::steady_clock;

// What the program takes from its last object's going to its end: the idle time, then the
// pause after its class objects are revoked.
constexpr std::chrono::milliseconds kIdleEnd{ServerModule::kIdleTime + 1000};
// How much sooner than kIdleEnd after its cause an end may be seen: the program's clock starts
// a little before the test reads its own.
constexpr std::chrono::milliseconds kEarly{250};
// Far longer than anything here takes; a wait that reaches it has failed.
constexpr std::chrono::milliseconds kPatience{30000};

// A copy of the test program in `folder` of the test's root; its full path.
std::filesystem::path copy_of_program(const std::string& folder);

class TestServerClient : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts `program` as a server, with `arguments` in place of the ones activation gives, and
  // waits until it offers its class, so that activation finds it instead of starting another.
  static std::unique_ptr<ServerProcess> serve(const std::string& program, const std::vector<std::string>& arguments);
  // A TestTally of the running program; null (and a failure) when activation fails.
  static ITestTally* create_tally();
  // Expects the program to end with 0 within kPatience, and no sooner than kIdleEnd after `idle`.
  static void expect_idle_end(ServerProcess& server, Clock::time_point idle);
};

}  // namespace frame::test
