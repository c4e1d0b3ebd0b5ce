// The catalog reads the services make on every call they serve: the enabled subscriptions of an
// event interface in delivery order, and an installed component's record. Beside each, SQLite
// itself answering the same question on the catalog's own file with a prepared statement and
// turning the rows into the same records. Prints the ratio of each pair.
#include <innkeep/guid.h>
#include <innkeep/internal/catalog.h>

#include <bench_root.h>
#include <benchmark/benchmark.h>
#include <ratio_report.h>
#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace innkeep::catalog;

// Half of these are enabled, so a delivery read finds four rows.
constexpr int kSubscribers = 8;
const GUID kEvents = *innkeep::guid_from_string("{CA7A1100-0000-4000-8000-000000000001}");
const GUID kPublisher = *innkeep::guid_from_string("{CA7A1200-0000-4000-8000-000000000001}");
const GUID kLibrary = *innkeep::guid_from_string("{CA7A1000-0000-4000-8000-000000000001}");

// Only the last byte varies. The largest index used, 63, gives 0x4F, and the publisher's own 0x01
// is never reached, so the class ids stay distinct.
GUID subscriber(int i) {
  GUID clsid = kPublisher;
  clsid.Data4[7] = static_cast<uint8_t>(0x10 + i);
  return clsid;
}

// Opened by fill_catalog and shared by the SQLite benchmarks, so it must be filled in before they
// run. Their statements have to be finalized before main closes it.
sqlite3* db = nullptr;

// An event class with a subscription from each of its subscribers (every other one disabled),
// and more components around them. The subscriptions are written past the catalog, which would
// look each subscriber's class up in a registered type library.
void fill_catalog() {
  create_application({"Bench"});
  Installation installation;
  auto component = [](REFCLSID clsid) {
    return Component{clsid, "Class", "Bench", kLibrary, 1, 0, {TransactionSetting::supported, {}, false}};
  };
  installation.components.push_back(component(kPublisher));
  // This installs 64 components, of which only the first eight get subscriptions; the other 56
  // just make the table larger for the point read.
  for (int i = 0; i < kSubscribers * 8; ++i) installation.components.push_back(component(subscriber(i)));
  installation.event_classes.push_back({kPublisher, kEvents, "IEvents"});
  install(installation);
  // Opened after the installs, because the INSERT prepared below needs the subscriptions table to
  // exist already.
  if (sqlite3_open((innkeep::bench::bench_root() + "/catalog.db").c_str(), &db) != SQLITE_OK)
    throw std::runtime_error("cannot open the catalog");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO subscriptions VALUES(?, ?, ?, ?, ?, ?)", -1, &insert, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot write the subscriptions");
  const std::string event_class = innkeep::guid_to_string(kPublisher), iid = innkeep::guid_to_string(kEvents);
  for (int i = 0; i < kSubscribers; ++i) {
    const std::string name = "S" + std::to_string(i), clsid = innkeep::guid_to_string(subscriber(i));
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so each string has to outlive
    // the step below. These do, being locals of the loop body or of the function.
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, event_class.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, iid.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, clsid.c_str(), -1, SQLITE_STATIC);
    // Odd subscribers are enabled, and positions run backwards from 8. The enabled ones, S1, S3,
    // S5 and S7, get positions 7, 5, 3 and 1, so delivery order is S7, S5, S3, S1, the reverse of
    // insertion, and the ordering has real work to do.
    sqlite3_bind_int(insert, 5, i % 2);
    sqlite3_bind_int(insert, 6, kSubscribers - i);
    int rc = sqlite3_step(insert);
    // The statement must be reset before the next round can bind to it, so the step's result is
    // kept first and checked afterwards.
    sqlite3_reset(insert);
    if (rc != SQLITE_DONE) throw std::runtime_error("cannot write a subscription");
  }
  sqlite3_finalize(insert);
}

// The column must hold a GUID's text, since the parsed result is dereferenced unchecked.
GUID guid_of(sqlite3_stmt* row, int column) {
  return *innkeep::guid_from_string(reinterpret_cast<const char*>(sqlite3_column_text(row, column)));
}

// The peer's transaction, prepared once as its query is.
class ReadTransaction {
 public:
  // Needs the connection already open. Declared at the top of a benchmark function, the object
  // finalizes both statements when that function returns, which is before main closes the
  // connection.
  ReadTransaction() {
    sqlite3_prepare_v2(db, "BEGIN", -1, &begin_, nullptr);
    sqlite3_prepare_v2(db, "COMMIT", -1, &commit_, nullptr);
  }
  ~ReadTransaction() {
    sqlite3_finalize(begin_);
    sqlite3_finalize(commit_);
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  void begin() { run(begin_); }
  void commit() { run(commit_); }

 private:
  // Neither statement returns rows, so one step completes it, and the reset readies it for the
  // next iteration.
  static void run(sqlite3_stmt* statement) {
    sqlite3_step(statement);
    sqlite3_reset(statement);
  }
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
};

// Copies the text, because SQLite's pointer lasts only until the row is stepped past or the
// statement is reset.
std::string text_of(sqlite3_stmt* row, int column) {
  return reinterpret_cast<const char*>(sqlite3_column_text(row, column));
}

// ---- the catalog

void catalog_deliveries(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<Subscription> found = deliveries(kPublisher, kEvents);
    benchmark::DoNotOptimize(found.data());
  }
}

void catalog_find_component(benchmark::State& state) {
  // Index 4 is among the installed components, so the result can be dereferenced in the loop.
  // sqlite_find_component looks for the same one.
  const GUID wanted = subscriber(kSubscribers / 2);
  for (auto _ : state) {
    std::optional<Component> found = find_component(wanted);
    benchmark::DoNotOptimize(found->clsid);
  }
}

// ---- the peer: a prepared statement on the same file, inside a read transaction as the
// catalog's reads are

void sqlite_deliveries(benchmark::State& state) {
  ReadTransaction transaction;
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT name, event_class, iid, subscriber, enabled, position FROM subscriptions "
                     "WHERE event_class = ? AND iid = ? AND enabled != 0 ORDER BY position, name",
                     -1, &query, nullptr);
  const std::string event_class = innkeep::guid_to_string(kPublisher), iid = innkeep::guid_to_string(kEvents);
  for (auto _ : state) {
    transaction.begin();
    std::vector<Subscription> found;
    // A reset keeps bindings, so binding again in each iteration is not needed for correctness; it
    // counts the passing of the parameters as part of each query.
    sqlite3_bind_text(query, 1, event_class.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(query, 2, iid.c_str(), -1, SQLITE_STATIC);
    // Runs until no row is left, four times with the data fill_catalog writes. Position decides
    // the order and name breaks ties.
    while (sqlite3_step(query) == SQLITE_ROW)
      found.push_back({text_of(query, 0), guid_of(query, 1), guid_of(query, 2), guid_of(query, 3),
                       sqlite3_column_int64(query, 4) != 0, sqlite3_column_int64(query, 5)});
    sqlite3_reset(query);
    transaction.commit();
    benchmark::DoNotOptimize(found.data());
  }
  sqlite3_finalize(query);
}

void sqlite_find_component(benchmark::State& state) {
  ReadTransaction transaction;
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT clsid, name, application, type_library, library_major, library_minor, "
                     "transaction_setting, pooling, pool_minimum, pool_maximum, object_control "
                     "FROM components WHERE clsid = ?",
                     -1, &query, nullptr);
  const std::string wanted = innkeep::guid_to_string(subscriber(kSubscribers / 2));
  for (auto _ : state) {
    transaction.begin();
    std::optional<Component> found;
    sqlite3_bind_text(query, 1, wanted.c_str(), -1, SQLITE_STATIC);
    // A single step is enough for one class id. Without a row `found` would stay empty, but
    // fill_catalog has installed this component.
    if (sqlite3_step(query) == SQLITE_ROW) {
      Component c;
      c.clsid = guid_of(query, 0);
      c.name = text_of(query, 1);
      c.application = text_of(query, 2);
      c.type_library = guid_of(query, 3);
      c.library_major = static_cast<uint16_t>(sqlite3_column_int64(query, 4));
      c.library_minor = static_cast<uint16_t>(sqlite3_column_int64(query, 5));
      c.settings.transaction = *transaction_named(text_of(query, 6));
      c.settings.pooling = {sqlite3_column_int64(query, 7) != 0, static_cast<uint32_t>(sqlite3_column_int64(query, 8)),
                            static_cast<uint32_t>(sqlite3_column_int64(query, 9))};
      c.settings.object_control = sqlite3_column_int64(query, 10) != 0;
      found = std::move(c);
    }
    // Only one row was stepped, so the query is still active here. Resetting it before the COMMIT
    // keeps it from holding the read open past the transaction.
    sqlite3_reset(query);
    transaction.commit();
    benchmark::DoNotOptimize(found->clsid);
  }
  sqlite3_finalize(query);
}

BENCHMARK(catalog_deliveries);
BENCHMARK(sqlite_deliveries);
BENCHMARK(catalog_find_component);
BENCHMARK(sqlite_find_component);

// The second and third strings of each pair are the names BENCHMARK takes from the functions, so
// renaming a function means changing its entry here.
constexpr innkeep::bench::Pair kPairs[] = {
    {"the enabled subscriptions of an event, in order", "catalog_deliveries", "sqlite_deliveries",
     "SQLite's prepared query on the catalog's file in a read transaction, rows made into the same records"},
    {"an installed component's record", "catalog_find_component", "sqlite_find_component",
     "SQLite's prepared point read on the catalog's file in a read transaction, the row made into the same record"},
};

}  // namespace

int main(int argc, char** argv) {
  // Called before the catalog is touched, since this first call creates the directory and sets
  // INNKEEP_ROOT to it.
  innkeep::bench::bench_root();
  try {
    fill_catalog();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "catalog_bench: %s\n", error.what());
    return 1;
  }
  int status = innkeep::bench::run_and_report(argc, argv, kPairs);
  // Closed while the directory still exists: bench_root's static removes it only at exit.
  sqlite3_close(db);
  return status;
}
