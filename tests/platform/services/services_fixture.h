#pragma once
// The services tests' root: the platform's classes and the fixture module registered (every class
// of it "Both" unless a test says otherwise), its classes but Unconfigured installed in the
// library application "Services", and the rows of the queue store's transactions.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/com_ptr.h>
#include <innkeep/guid.h>
#include <innkeep/internal/catalog.h>
#include <innkeep/internal/module_installation.h>
#include <innkeep/registry_key.h>
#include <innkeep/transaction_context.h>

#include <ServicesFixture.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "fixture_registration.h"
#include "temp_root.h"

namespace innkeep::test {

inline void set_threading_model(REFCLSID clsid, const char* model) {
  RegistryKey server;
  ASSERT_EQ(RegistryKey::open(HKEY_CLASSES_ROOT, "CLSID\\" + guid_to_string(clsid) + "\\InprocServer32", KEY_WRITE,
                              server),
            ERROR_SUCCESS);
  ASSERT_EQ(server.set_text("ThreadingModel", model), ERROR_SUCCESS);
}

// The states of the queue store's transaction rows, sorted, with "+doomed" where so marked.
inline std::vector<std::string> transaction_rows() {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  const std::string path = temp_root() + "/queues.db";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT state, doomed FROM transactions ORDER BY state, doomed", -1, &query, nullptr) ==
      SQLITE_OK) {
    while (sqlite3_step(query) == SQLITE_ROW)
      rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(query, 0))) +
                     (sqlite3_column_int(query, 1) ? "+doomed" : ""));
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return rows;
}

// Voter installed in `subscribers` as the one subscriber of ProbeEvents, installed in
// `publishers`; then a complete vote and an abort vote, each cast through a new event object made
// in a new transaction, where the subscriber's vote decides the commit.
inline void expect_subscriber_votes_decide_the_commit(const char* subscribers, const char* publishers) {
  ASSERT_NO_FATAL_FAILURE(set_threading_model(CLSID_Voter, "Both"));
  catalog::install(catalog::module_installation(FIXTURE_MODULE, subscribers, {"Voter"}));
  catalog::install(catalog::event_class_installation(FIXTURE_MODULE, publishers, "ProbeEvents"));
  catalog::add_subscription({"votes", CLSID_ProbeEvents, IID_IProbeEvents, CLSID_Voter, true, 0});
  for (LONG vote : {0, 1}) {  // complete, abort
    SCOPED_TRACE(vote);
    ComPtr<ITransactionContextEx> transaction;
    ASSERT_EQ(CoCreateInstance(CLSID_TransactionContextEx, nullptr, CLSCTX_ALL, IID_ITransactionContextEx,
                               transaction.ReleaseAndGetVoidAddress()),
              S_OK);
    ComPtr<IProbeEvents> publisher;
    ASSERT_EQ(transaction->CreateInstance(CLSID_ProbeEvents, IID_IProbeEvents, publisher.ReleaseAndGetVoidAddress()),
              S_OK);
    EXPECT_EQ(publisher->Cast(vote), S_OK);
    publisher.Reset();
    EXPECT_EQ(transaction->Commit(), vote == 1 ? CONTEXT_E_ABORTED : S_OK);
  }
}

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(register_builtin_classes(), S_OK);
    ASSERT_NO_FATAL_FAILURE(register_module(FIXTURE_MODULE));
    for (const CLSID* clsid : {&CLSID_Required, &CLSID_Supported, &CLSID_RequiresNew, &CLSID_NotSupported,
                               &CLSID_Poolable, &CLSID_Unconfigured})
      ASSERT_NO_FATAL_FAILURE(set_threading_model(*clsid, "Both"));
    catalog::create_application({"Services"});
    catalog::install(
        catalog::module_installation(FIXTURE_MODULE, "Services",
                                     {"Required", "Supported", "RequiresNew", "NotSupported", "Poolable"}));
  }
  void TearDown() override { CoUninitialize(); }

  static ComPtr<IServiceProbe> make(REFCLSID clsid) {
    ComPtr<IServiceProbe> probe;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IServiceProbe,
                               probe.ReleaseAndGetVoidAddress()),
              S_OK);
    return probe;
  }
};

}  // namespace innkeep::test
