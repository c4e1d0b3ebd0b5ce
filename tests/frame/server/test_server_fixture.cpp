/*
 * Runs copies of the test program as servers and calls them as a COM client on the test's own
 * thread. A copy's path goes to serve(), which returns once the class is on offer, so that
 * create_tally() reaches that process. The time of the last release then goes to expect_idle_end()
 * with the same server.
 */
#include "test_server_fixture.h"

#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/builtin_classes.h>

#include <optional>

#include "temp_root.h"

namespace frame::test {

std::filesystem::path copy_of_program(const std::string& folder) {
  const std::filesystem::path place = std::filesystem::path(innkeep::test::temp_root()) / folder;
  std::filesystem::create_directories(place);
  const std::filesystem::path copy = place / "TestServer";
  // With no copy options this throws when the target exists, so a folder takes one copy per root.
  std::filesystem::copy_file(TEST_SERVER_PATH, copy);
  return std::filesystem::canonical(copy);
}

void TestServerClient::SetUp() {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_EQ(innkeep::register_builtin_classes(), S_OK);
}

void TestServerClient::TearDown() { CoUninitialize(); }

std::unique_ptr<ServerProcess> TestServerClient::serve(const std::string& program,
                                                       const std::vector<std::string>& arguments) {
  auto server = std::make_unique<ServerProcess>(program, arguments);
  EXPECT_TRUE(server->wait_for_offer(CLSID_TestTally, kPatience)) << "the program offered no class object";
  return server;
}

ITestTally* TestServerClient::create_tally() {
  ITestTally* tally = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestTally, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestTally,
                             reinterpret_cast<void**>(&tally)),
            S_OK);
  return tally;
}

void TestServerClient::expect_idle_end(ServerProcess& server, Clock::time_point idle) {
  const std::optional<int> status = server.wait(kPatience);
  const Clock::time_point ended = Clock::now();
  // Checked before the status, which is also empty for a program still running.
  ASSERT_FALSE(server.running()) << "the program did not end within " << kPatience.count() << " ms";
  EXPECT_EQ(status, 0);
  // The bound is the idle time plus 750 ms: 1000 ms of pause less 250 ms of tolerance.
  EXPECT_GE(ended - idle, kIdleEnd - kEarly) << "it ended before its idle time was over";
}

}  // namespace frame::test
