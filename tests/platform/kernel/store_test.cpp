// The store kit on a store of its own (not the registry): a new file gets its tables, a file of
// another kind is refused untouched, transactions and savepoints, and the one connection per
// process that follows a fork and a change of root.
#include <innkeep/hresult.h>
#include <innkeep/internal/store.h>
#include <innkeep/win32_error.h>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "registry_process.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;
using innkeep::store::Connection;
using innkeep::store::Statement;
using innkeep::store::Store;

constexpr innkeep::store::Format kLedger{"ledger.db", "ledger", 0x4C454447, 3,
                                         "CREATE TABLE entries(name TEXT PRIMARY KEY, amount INTEGER NOT NULL);"};

std::string ledger_file() { return innkeep::test::temp_root() + "/ledger.db"; }

void put(Connection& c, const std::string& name, int64_t amount) {
  Statement(c, "INSERT OR REPLACE INTO entries(name, amount) VALUES (?, ?)").bind(name).bind(amount).run();
}

// The amount kept under the name, or -1 when there is none.
int64_t amount(Connection& c, const std::string& name) {
  Statement s(c, "SELECT amount FROM entries WHERE name = ?");
  return s.bind(name).step() ? s.integer(0) : -1;
}

LONG failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const innkeep::store::Error& e) {
    EXPECT_EQ(e.code(), HRESULT_FROM_WIN32(e.win32()));
    return e.win32();
  }
  return ERROR_SUCCESS;
}

TEST(Store, NewFileGetsTheSchemaAndKeepsWhatWasCommitted) {
  {
    Connection c(kLedger, ledger_file());
    put(c, "deposit", 120);
  }
  Connection again(kLedger, ledger_file());
  EXPECT_EQ(amount(again, "deposit"), 120);
  EXPECT_EQ(amount(again, "refund"), -1);
}

TEST(Store, FileOfAnotherKindOrVersionIsRefusedUntouched) {
  innkeep::store::Format other_kind{"ledger.db", "other", 0x4F544852, 3, "CREATE TABLE t(x);"};
  innkeep::store::Format older = kLedger;
  older.version = 2;
  struct Case {
    const char* what;
    const innkeep::store::Format* made_as;  // null: bytes that are no database
  } cases[] = {{"another kind", &other_kind}, {"another version", &older}, {"no database", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(ledger_file());
    if (c.made_as != nullptr)
      Connection made(*c.made_as, ledger_file());
    else
      std::ofstream(ledger_file(), std::ios::binary) << std::string(4096, 'x');
    std::string before = innkeep::test::file_contents(ledger_file());
    EXPECT_EQ(failure_of([] { Connection refused(kLedger, ledger_file()); }), ERROR_BADDB);
    EXPECT_EQ(innkeep::test::file_contents(ledger_file()), before);
  }
}

TEST(Store, OpeningWhileAnotherHoldsTheWriteLockDoesNotWaitForIt) {
  Connection writer(kLedger, ledger_file());
  put(writer, "committed", 1);
  innkeep::store::Transaction held(writer, true);
  put(writer, "pending", 2);
  Connection reader(kLedger, ledger_file());  // would wait out the busy time-out and fail
  EXPECT_EQ(amount(reader, "committed"), 1);
  EXPECT_EQ(amount(reader, "pending"), -1);
}

TEST(Store, TransactionsCommitOrLeaveNothingAndSavepointsUndoTheirOwn) {
  Connection c(kLedger, ledger_file());
  {
    innkeep::store::Transaction tx(c, true);
    put(c, "abandoned", 1);
  }  // never committed
  EXPECT_EQ(amount(c, "abandoned"), -1);
  {
    innkeep::store::Transaction tx(c, true);
    put(c, "kept", 2);
    c.savepoint("inner");
    put(c, "undone", 3);
    put(c, "kept", 20);
    c.rollback_to("inner");
    c.savepoint("inner");
    put(c, "released", 4);
    c.release("inner");
    tx.commit();
  }
  EXPECT_EQ(amount(c, "kept"), 2);
  EXPECT_EQ(amount(c, "undone"), -1);
  EXPECT_EQ(amount(c, "released"), 4);
  // A failing statement names the store and its file.
  try {
    Statement(c, "INSERT INTO entries(name, amount) VALUES (?, NULL)").bind("null").run();
    ADD_FAILURE() << "a NULL amount was accepted";
  } catch (const innkeep::store::Error& e) {
    EXPECT_NE(std::string(e.what()).find("ledger " + ledger_file()), std::string::npos) << e.what();
  }
}

TEST(Store, SecondStoreBesideTheRegistryKeepsItsOwnFile) {
  Store ledger(kLedger);
  Store other({"other.db", "other", 0x4F544852, 1, "CREATE TABLE entries(name TEXT PRIMARY KEY, amount INTEGER);"});
  auto lock = ledger.lock();
  auto other_lock = other.lock();
  put(ledger.connection(), "night", 90);
  put(other.connection(), "night", 7);
  EXPECT_EQ(amount(ledger.connection(), "night"), 90);
  EXPECT_EQ(amount(other.connection(), "night"), 7);
  EXPECT_NE(ledger.connection().identity(), other.connection().identity());
  EXPECT_EQ(ledger.connection().path(), ledger_file());
}

TEST(Store, ForkedChildOpensAConnectionOfItsOwnToTheSameFile) {
  Store ledger(kLedger);
  auto lock = ledger.lock();
  Connection& parent = ledger.connection();
  put(parent, "parent", 1);
  const uint64_t serial = parent.serial(), identity = parent.identity();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    try {
      Connection& own = ledger.connection();
      if (own.serial() == serial)
        code = 2;  // the parent's connection, driven from the child
      else if (own.identity() != identity)
        code = 3;  // the same file must keep its identity
      else
        put(own, "child", 2);
    } catch (...) {
      code = 4;
    }
    _exit(code);
  }
  ASSERT_EQ(innkeep::test::wait_for_exit(child, 60), 0);
  // The parent's connection is untouched by the child's end, its log included.
  Connection& still = ledger.connection();
  EXPECT_EQ(still.serial(), serial);
  EXPECT_EQ(amount(still, "child"), 2);
  put(still, "parent", 3);
  EXPECT_EQ(amount(still, "parent"), 3);
}

TEST(Store, FollowsTheRootAndAFileReplacedInItsPlace) {
  const std::string first = innkeep::test::temp_root();
  const std::string second = first + "/second-root";
  Store ledger(kLedger);
  auto lock = ledger.lock();
  put(ledger.connection(), "where", 1);
  const uint64_t first_identity = ledger.connection().identity();

  ASSERT_EQ(setenv("INNKEEP_ROOT", second.c_str(), 1), 0);
  EXPECT_EQ(ledger.connection().path(), second + "/ledger.db");
  EXPECT_NE(ledger.connection().identity(), first_identity);
  EXPECT_EQ(amount(ledger.connection(), "where"), -1);
  put(ledger.connection(), "where", 2);

  // Another spelling of the first root leads back to the same file and identity.
  ASSERT_EQ(setenv("INNKEEP_ROOT", (second + "/..").c_str(), 1), 0);
  EXPECT_EQ(ledger.connection().identity(), first_identity);
  EXPECT_EQ(amount(ledger.connection(), "where"), 1);

  // A file put in the old one's place is another file: a new connection with a new identity.
  fs::remove(ledger_file());
  ASSERT_EQ(setenv("INNKEEP_ROOT", first.c_str(), 1), 0);
  EXPECT_NE(ledger.connection().identity(), first_identity);
  EXPECT_EQ(amount(ledger.connection(), "where"), -1);
}

TEST(Store, RootThatCannotBeMadeIsAnErrorNotACrash) {
  std::string file = innkeep::test::temp_root() + "/plain-file";
  std::ofstream(file) << "x";
  ASSERT_EQ(setenv("INNKEEP_ROOT", file.c_str(), 1), 0);
  Store ledger(kLedger);
  auto lock = ledger.lock();
  EXPECT_EQ(failure_of([&] { ledger.connection(); }), ERROR_CANTOPEN);
}

}  // namespace
