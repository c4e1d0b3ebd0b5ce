// Transactions: what TransactionContextEx makes works in its one transaction, and so do the
// objects those make whose setting is required or supported; votes decide the commit, and the
// outcome is the transaction's row in the queue store.
#include <innkeep/activation.h>
#include <innkeep/transaction_context.h>

#include <thread>

#include "services_fixture.h"

namespace {

using innkeep::ComPtr;
using innkeep::test::transaction_rows;
using Rows = std::vector<std::string>;

enum Vote : LONG { complete = 0, abort_vote = 1, enable = 2, disable = 3, none = -1 };

class Transactions : public innkeep::test::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_TransactionContextEx, nullptr, CLSCTX_ALL, IID_ITransactionContextEx,
                               transaction_.ReleaseAndGetVoidAddress()),
              S_OK);
  }
  ComPtr<IServiceProbe> make_inside(REFCLSID clsid) {
    ComPtr<IServiceProbe> probe;
    EXPECT_EQ(transaction_->CreateInstance(clsid, IID_IServiceProbe, probe.ReleaseAndGetVoidAddress()), S_OK);
    return probe;
  }
  static LONG in_transaction(IServiceProbe* probe) {
    LONG result = 0, inside = -1;
    EXPECT_EQ(probe->InContext(&result, &inside), S_OK);
    return inside;
  }
  ComPtr<ITransactionContextEx> transaction_;
};

TEST_F(Transactions, CommitAndAbortEndTheTransactionOnce) {
  ComPtr<IServiceProbe> probe = make_inside(CLSID_Supported);
  EXPECT_EQ(in_transaction(probe.Get()), TRUE);
  EXPECT_EQ(transaction_->Commit(), S_OK);
  EXPECT_EQ(transaction_rows(), Rows{"committed"});
  EXPECT_EQ(transaction_->Commit(), XACT_E_NOTRANSACTION);
  EXPECT_EQ(transaction_->Abort(), XACT_E_NOTRANSACTION);

  ComPtr<ITransactionContextEx> other;
  ASSERT_EQ(CoCreateInstance(CLSID_TransactionContextEx, nullptr, CLSCTX_ALL, IID_ITransactionContextEx,
                             other.ReleaseAndGetVoidAddress()),
            S_OK);
  EXPECT_EQ(other->Abort(), S_OK);
  EXPECT_EQ(transaction_rows(), (Rows{"aborted", "committed"}));
  EXPECT_EQ(other->Commit(), XACT_E_NOTRANSACTION);
}

TEST_F(Transactions, ATransactionLeftUnendedAbortsWithItsContext) {
  ComPtr<IServiceProbe> probe = make_inside(CLSID_Supported);
  transaction_.Reset();
  EXPECT_EQ(transaction_rows(), Rows{"aborted"});
  // Its object outlives it, and its vote now changes nothing.
  ASSERT_EQ(probe->Vote(abort_vote), S_OK);
  probe.Reset();
  EXPECT_EQ(transaction_rows(), Rows{"aborted"});
}

struct VoteCase {
  const char* name;
  std::vector<Vote> votes;  // in order, by the object made through the context
  bool release_first;       // the object is gone before the commit
  HRESULT commit;
};

class Votes : public Transactions, public ::testing::WithParamInterface<VoteCase> {};

TEST_P(Votes, DecideTheCommit) {
  ComPtr<IServiceProbe> probe = make_inside(CLSID_Supported);
  for (Vote vote : GetParam().votes) ASSERT_EQ(probe->Vote(vote), S_OK);
  if (GetParam().release_first) probe.Reset();
  EXPECT_EQ(transaction_->Commit(), GetParam().commit);
  EXPECT_EQ(transaction_rows().size(), 1u);
  EXPECT_EQ(transaction_rows()[0].rfind(GetParam().commit == S_OK ? "committed" : "aborted", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Votes,
                         ::testing::Values(VoteCase{"NoVote", {}, false, S_OK},
                                           VoteCase{"Complete", {complete}, false, S_OK},
                                           VoteCase{"Abort", {abort_vote}, false, CONTEXT_E_ABORTED},
                                           VoteCase{"AbortThenGone", {abort_vote}, true, CONTEXT_E_ABORTED},
                                           VoteCase{"Disabled", {disable}, false, CONTEXT_E_ABORTED},
                                           VoteCase{"DisabledThenEnabled", {disable, enable}, false, S_OK},
                                           VoteCase{"AbortThenComplete", {abort_vote, complete}, false, S_OK},
                                           VoteCase{"CompleteThenGone", {complete}, true, S_OK}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

struct ChildCase {
  const char* name;
  const CLSID* child;
  LONG through_context;
  LONG in_transaction;
  HRESULT commit;  // after the child's abort vote
};

class Children : public Transactions, public ::testing::WithParamInterface<ChildCase> {};

TEST_P(Children, JoinTheirCreatorsTransactionAsTheirSettingSays) {
  ComPtr<IServiceProbe> parent = make_inside(CLSID_Supported);
  ComPtr<IServiceProbe> child;
  ASSERT_EQ(parent->Create(GetParam().child->Data4[7], GetParam().through_context, &child), S_OK);
  EXPECT_EQ(in_transaction(child.Get()), GetParam().in_transaction);
  ASSERT_EQ(child->Vote(abort_vote), S_OK);
  child.Reset();
  EXPECT_EQ(transaction_->Commit(), GetParam().commit);
}

INSTANTIATE_TEST_SUITE_P(Settings, Children,
                         ::testing::Values(ChildCase{"Required", &CLSID_Required, 1, TRUE, CONTEXT_E_ABORTED},
                                           ChildCase{"RequiredByCoCreateInstance", &CLSID_Required, 0, TRUE,
                                                     CONTEXT_E_ABORTED},
                                           ChildCase{"Supported", &CLSID_Supported, 1, TRUE, CONTEXT_E_ABORTED},
                                           ChildCase{"RequiresNew", &CLSID_RequiresNew, 1, TRUE, S_OK},
                                           ChildCase{"NotSupported", &CLSID_NotSupported, 1, FALSE, S_OK}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// The event object works in its transaction as any installed object does: the subscribers it
// makes for a call are made in it, and their votes count.
TEST_F(Transactions, SubscribersOfAnEventWorkInThePublishersTransaction) {
  innkeep::test::expect_subscriber_votes_decide_the_commit("Services", "Services");
}

TEST_F(Transactions, AClassOutsideTheCatalogIsMadePlainly) {
  ComPtr<IServiceProbe> probe = make_inside(CLSID_Unconfigured);
  EXPECT_EQ(in_transaction(probe.Get()), -1);
  EXPECT_EQ(transaction_->Commit(), S_OK);
}

// A transaction that an object began for itself ends when the object goes, as its vote says.
TEST_F(Transactions, AnObjectsOwnTransactionEndsWithIt) {
  ComPtr<IServiceProbe> committing = make(CLSID_Required), aborting = make(CLSID_RequiresNew);
  ASSERT_EQ(committing->Vote(complete), S_OK);
  ASSERT_EQ(aborting->Vote(abort_vote), S_OK);
  committing.Reset();
  aborting.Reset();
  EXPECT_EQ(transaction_rows(), (Rows{"aborted+doomed", "committed"}));
}

// An apartment-bound object made from the multi-threaded apartment lives in the host apartment;
// it is made there with the transaction of the context that asked.
TEST_F(Transactions, AnObjectMadeInAnotherApartmentKeepsItsCreatorsTransaction) {
  ASSERT_NO_FATAL_FAILURE(innkeep::test::set_threading_model(CLSID_Supported, "Apartment"));
  LONG inside = -1;
  HRESULT made = E_FAIL;
  std::thread mta([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      ComPtr<ITransactionContextEx> transaction;
      CoCreateInstance(CLSID_TransactionContextEx, nullptr, CLSCTX_ALL, IID_ITransactionContextEx,
                       transaction.ReleaseAndGetVoidAddress());
      ComPtr<IServiceProbe> probe;
      made = transaction->CreateInstance(CLSID_Supported, IID_IServiceProbe, probe.ReleaseAndGetVoidAddress());
      LONG result = 0;
      if (SUCCEEDED(made)) probe->InContext(&result, &inside);
      probe.Reset();
      transaction->Commit();
    }
    CoUninitialize();
  });
  mta.join();
  EXPECT_EQ(made, S_OK);
  EXPECT_EQ(inside, TRUE);
}

}  // namespace
