#pragma once
// What the local-server tests share: the calling thread in an STA of its own, the platform's
// classes and the hand-written proxy/stub library registered, the test class registered with a
// command line of the test's choice, and the servers it starts watched until they end.
#include <innkeep/class_factory.h>
#include <innkeep/com_ptr.h>

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <string>

#include "local_server_test_class.h"
#include "marshal_test_interfaces.h"

namespace innkeep::test {

// Far longer than anything here takes; a wait that reaches it has failed.
constexpr std::chrono::seconds kBound{30};

// The quoted path of activation_server and `options`: a LocalServer32 value.
std::string server_command(const std::string& options = "");

// The process id the object's server answers; -1 when the call fails.
pid_t server_of(ITestCombiner* object);

// Whether process `pid` (not necessarily a child) ends within kBound.
bool ends(pid_t pid);

class LocalServer : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Registers the test class with `command` as its LocalServer32.
  void register_server(const std::string& command);
  HRESULT create(ComPtr<ITestCombiner>& object);
  // The class object from its server, on which LockServer(TRUE) succeeded.
  HRESULT locked_class_object(ComPtr<IClassFactory>& factory);
};

}  // namespace innkeep::test
