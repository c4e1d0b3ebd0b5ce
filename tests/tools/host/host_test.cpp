// Server applications: a component of one is made in its host (tools/host), which activation
// starts on demand like a local server and which ends once the application's idle time has passed
// without an object; `catalog start` and `catalog stop` start and end it by hand.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/com_ptr.h>
#include <innkeep/internal/catalog.h>
#include <innkeep/internal/module_installation.h>
#include <innkeep/transaction_context.h>

#include <ServicesFixture.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fixture_registration.h"
#include "host_process.h"
#include "registry_process.h"
#include "services_fixture.h"
#include "temp_root.h"

namespace {

using innkeep::ComPtr;
namespace catalog = innkeep::catalog;

using innkeep::test::gone_within;
using innkeep::test::hosted;

class ServerApplication : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(innkeep::register_builtin_classes(), S_OK);
    ASSERT_NO_FATAL_FAILURE(innkeep::test::register_module(FIXTURE_MODULE));
    for (const CLSID* clsid : {&CLSID_Supported, &CLSID_Required, &CLSID_NotSupported})
      ASSERT_NO_FATAL_FAILURE(innkeep::test::set_threading_model(*clsid, "Both"));
    catalog::Application served{"Served Here", catalog::Activation::server};
    served.idle_seconds = 1;
    catalog::create_application(served);
    catalog::create_application({"Library"});
    catalog::install(catalog::module_installation(FIXTURE_MODULE, "Served Here", {"Supported", "Required"}));
    catalog::install(catalog::module_installation(FIXTURE_MODULE, "Library", {"NotSupported"}));
  }
  void TearDown() override {
    catalog_tool({"stop", "Served Here"});
    CoUninitialize();
  }
  static innkeep::test::Ran catalog_tool(const std::vector<std::string>& args) {
    return innkeep::test::run_program(innkeep::test::sibling_program("catalog"), args, innkeep::test::temp_root());
  }
};

TEST_F(ServerApplication, AComponentIsMadeInItsHostWhichEndsOnceIdle) {
  ComPtr<IServiceProbe> probe;
  ASSERT_EQ(CoCreateInstance(CLSID_Supported, nullptr, CLSCTX_ALL, IID_IServiceProbe, probe.ReleaseAndGetVoidAddress()),
            S_OK);
  LONG pid = 0, result = 0, in_transaction = -1;
  ASSERT_EQ(probe->ProcessId(&pid), S_OK);
  EXPECT_NE(pid, getpid());
  EXPECT_TRUE(hosted("served here"));
  // The object works in its context there.
  ASSERT_EQ(probe->InContext(&result, &in_transaction), S_OK);
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(in_transaction, FALSE);
  // One host serves every class of the application.
  ComPtr<IServiceProbe> other;
  ASSERT_EQ(CoCreateInstance(CLSID_Required, nullptr, CLSCTX_ALL, IID_IServiceProbe, other.ReleaseAndGetVoidAddress()),
            S_OK);
  LONG other_pid = 0;
  ASSERT_EQ(other->ProcessId(&other_pid), S_OK);
  EXPECT_EQ(other_pid, pid);
  probe.Reset();
  other.Reset();
  EXPECT_TRUE(gone_within(pid, 30)) << "the host outlived its idle time";
  EXPECT_FALSE(hosted("Served Here"));
}

// The caller's transaction travels in the call's context extension; a vote in the host counts.
TEST_F(ServerApplication, AnObjectInTheHostWorksInItsCreatorsTransaction) {
  for (LONG vote : {-1, 1}) {
    SCOPED_TRACE(vote);
    ComPtr<ITransactionContextEx> transaction;
    ASSERT_EQ(CoCreateInstance(CLSID_TransactionContextEx, nullptr, CLSCTX_ALL, IID_ITransactionContextEx,
                               transaction.ReleaseAndGetVoidAddress()),
              S_OK);
    ComPtr<IServiceProbe> probe;
    ASSERT_EQ(transaction->CreateInstance(CLSID_Supported, IID_IServiceProbe, probe.ReleaseAndGetVoidAddress()), S_OK);
    LONG pid = 0, result = 0, in_transaction = -1;
    ASSERT_EQ(probe->ProcessId(&pid), S_OK);
    EXPECT_NE(pid, getpid());
    ASSERT_EQ(probe->InContext(&result, &in_transaction), S_OK);
    EXPECT_EQ(in_transaction, TRUE);
    if (vote >= 0) {
      ASSERT_EQ(probe->Vote(vote), S_OK);
    }
    probe.Reset();  // the host deactivates it at once: the release is the call's last
    EXPECT_EQ(transaction->Commit(), vote == 1 ? CONTEXT_E_ABORTED : S_OK);
  }
}

// An event's subscriber in the host is made in the publisher's transaction, and its vote there
// decides the publisher's commit.
TEST_F(ServerApplication, ASubscribersVoteInTheHostDecidesThePublishersTransaction) {
  innkeep::test::expect_subscriber_votes_decide_the_commit("Served Here", "Library");
}

TEST_F(ServerApplication, IsNotMadeInTheCallersProcess) {
  ComPtr<IServiceProbe> probe;
  EXPECT_EQ(CoCreateInstance(CLSID_Supported, nullptr, CLSCTX_INPROC_SERVER, IID_IServiceProbe,
                             probe.ReleaseAndGetVoidAddress()),
            REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(hosted("Served Here"));
}

TEST_F(ServerApplication, TheCatalogStartsAndStopsItsHost) {
  innkeep::test::Ran started = catalog_tool({"start", "served here"});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  EXPECT_TRUE(hosted("Served Here"));
  innkeep::test::Ran stopped = catalog_tool({"stop", "Served Here"});
  ASSERT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_FALSE(hosted("Served Here"));
  // Stopping what does not run is no failure.
  EXPECT_EQ(catalog_tool({"stop", "Served Here"}).exit_code, 0);
}

TEST_F(ServerApplication, StartAndStopRefuseWhatHasNoHost) {
  for (const char* command : {"start", "stop"}) {
    for (const char* application : {"Library", "Nowhere"}) {
      SCOPED_TRACE(std::string(command) + " " + application);
      innkeep::test::Ran ran = catalog_tool({command, application});
      EXPECT_EQ(ran.exit_code, 1);
      EXPECT_NE(ran.err.find(application), std::string::npos) << ran.err;
    }
  }
}

}  // namespace
