// The test program serving other processes until it has been idle: it ends about 5 s after its
// last object goes (and the 1 s its frame pauses), not while LockServer(TRUE) holds it or while a
// newer object lives, nor because a client holds its class factory, and exits with 0. Most
// tests start the program as activation would, so that they own its exit status, and their
// objects come through activation, which finds the running program's class object; one leaves
// the start to activation.
#include <innkeep/activation.h>

#include <unistd.h>

#include <optional>

#include "test_server_fixture.h"

namespace frame::test {
namespace {

using std::chrono::milliseconds;

class IdleShutdown : public TestServerClient {
 protected:
  void SetUp() override {
    TestServerClient::SetUp();
    ASSERT_EQ(run_to_end(TEST_SERVER_PATH, {"-RegServer"}), 0);
  }
};

TEST_F(IdleShutdown, TheProgramEndsTheIdleTimeAfterItsLastObjectGoes) {
  std::unique_ptr<ServerProcess> server = serve(TEST_SERVER_PATH, {"-Embedding"});
  ITestTally* tally = create_tally();
  ASSERT_NE(tally, nullptr);
  EXPECT_EQ(tally->Add(2), S_OK);
  EXPECT_EQ(tally->Add(3), S_OK);
  LONG total = 0;
  EXPECT_EQ(tally->Total(&total), S_OK);
  EXPECT_EQ(total, 5);
  tally->Release();
  expect_idle_end(*server, Clock::now());
}

TEST_F(IdleShutdown, LockServerKeepsTheProgramWithNoObjectsUntilItIsUnlocked) {
  std::unique_ptr<ServerProcess> server = serve(TEST_SERVER_PATH, {"-Embedding"});
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestTally, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  ITestTally* tally = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestTally, reinterpret_cast<void**>(&tally)), S_OK);
  // The lock comes within the idle time that the object's going started: when that time is
  // over, the program is held.
  tally->Release();
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(server->wait(kIdleEnd + milliseconds(3000)), std::nullopt);
  EXPECT_TRUE(server->running()) << "the lock keeps it with no objects";
  EXPECT_TRUE(server->wait_for_offer(CLSID_TestTally, milliseconds(0))) << "and new clients still find it";
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  // Held on through the idle time: a program's class factory never locks it.
  expect_idle_end(*server, Clock::now());
  factory->Release();
}

TEST_F(IdleShutdown, ANewObjectWithinTheIdleTimeKeepsTheProgram) {
  std::unique_ptr<ServerProcess> server = serve(TEST_SERVER_PATH, {"-Embedding"});
  ITestTally* first = create_tally();
  ASSERT_NE(first, nullptr);
  first->Release();
  EXPECT_EQ(server->wait(kIdleEnd / 2), std::nullopt);
  ITestTally* second = create_tally();
  ASSERT_NE(second, nullptr);
  // Past the time the program would have ended after the first object.
  EXPECT_EQ(server->wait(kIdleEnd), std::nullopt);
  ASSERT_TRUE(server->running());
  EXPECT_TRUE(server->wait_for_offer(CLSID_TestTally, milliseconds(0))) << "new clients still find it";
  EXPECT_EQ(second->Add(1), S_OK) << "the same program still serves it";
  second->Release();
  expect_idle_end(*server, Clock::now());
}

TEST_F(IdleShutdown, ActivationStartsTheRegisteredProgramWhichEndsOnceIdle) {
  // No program runs: activation starts the registered one for the request.
  ITestTally* tally = create_tally();
  ASSERT_NE(tally, nullptr);
  LONG server = 0;
  ASSERT_EQ(tally->ProcessId(&server), S_OK);
  EXPECT_NE(server, static_cast<LONG>(getpid())) << "the object lives in another process";
  EXPECT_EQ(tally->Add(6), S_OK);
  LONG total = 0;
  EXPECT_EQ(tally->Total(&total), S_OK);
  EXPECT_EQ(total, 6);
  tally->Release();
  const Clock::time_point idle = Clock::now();
  ASSERT_TRUE(ends_within(static_cast<pid_t>(server), kPatience));
  EXPECT_GE(Clock::now() - idle, kIdleEnd - kEarly) << "it ended before its idle time was over";
}

}  // namespace
}  // namespace frame::test
