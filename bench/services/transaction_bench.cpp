// A transaction of the services from its beginning to its commit, through TransactionContextEx
// as the desk makes one (create the context, commit, release), beside SQLite itself writing one
// row in one write transaction on the same file (root/queues.db, its WAL mode and synchronous
// setting), which is what a commit has to cost at the least. Prints the ratio.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/com_ptr.h>
#include <innkeep/transaction_context.h>

#include <bench_root.h>
#include <benchmark/benchmark.h>
#include <ratio_report.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

namespace {

void services_begin_commit(benchmark::State& state) {
  for (auto _ : state) {
    innkeep::ComPtr<ITransactionContextEx> transaction;
    HRESULT hr = CoCreateInstance(CLSID_TransactionContextEx, nullptr, CLSCTX_ALL, IID_ITransactionContextEx,
                                  transaction.ReleaseAndGetVoidAddress());
    if (SUCCEEDED(hr)) hr = transaction->Commit();
    if (FAILED(hr)) state.SkipWithError("the transaction did not commit");
  }
}

void sqlite_one_transaction(benchmark::State& state) {
  sqlite3* db = nullptr;
  const std::string path = innkeep::bench::bench_root() + "/queues.db";
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db,
                   "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                   "CREATE TABLE IF NOT EXISTS peer_rows(id INTEGER PRIMARY KEY, state TEXT NOT NULL)",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    state.SkipWithError("cannot open the queue store's file");
    sqlite3_close(db);
    return;
  }
  sqlite3_stmt *begin = nullptr, *insert = nullptr, *commit = nullptr;
  sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO peer_rows(state) VALUES('committed')", -1, &insert, nullptr);
  sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  for (auto _ : state) {
    bool written = true;
    for (sqlite3_stmt* step : {begin, insert, commit}) {
      written = written && sqlite3_step(step) == SQLITE_DONE;
      sqlite3_reset(step);
    }
    if (!written) state.SkipWithError("the row was not written");
  }
  sqlite3_finalize(begin);
  sqlite3_finalize(insert);
  sqlite3_finalize(commit);
  sqlite3_close(db);
}

BENCHMARK(services_begin_commit);
BENCHMARK(sqlite_one_transaction);

constexpr innkeep::bench::Pair kPairs[] = {
    {"a transaction's begin and commit", "services_begin_commit", "sqlite_one_transaction",
     "SQLite's one write transaction (BEGIN IMMEDIATE, a prepared insert, COMMIT) on the queue store's file"},
};

}  // namespace

int main(int argc, char** argv) {
  innkeep::bench::bench_root();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (HRESULT registered = innkeep::register_builtin_classes(); FAILED(registered)) {
    std::fprintf(stderr, "transaction_bench: the platform's classes are not registered (0x%08X)\n",
                 static_cast<unsigned>(registered));
    return 1;
  }
  // One first through the services, so that the store's file is theirs before the peer opens it.
  innkeep::ComPtr<ITransactionContextEx> first;
  HRESULT hr = CoCreateInstance(CLSID_TransactionContextEx, nullptr, CLSCTX_ALL, IID_ITransactionContextEx,
                                first.ReleaseAndGetVoidAddress());
  if (SUCCEEDED(hr)) hr = first->Commit();
  first.Reset();
  if (FAILED(hr)) {
    std::fprintf(stderr, "transaction_bench: a transaction does not commit (0x%08X)\n", static_cast<unsigned>(hr));
    return 1;
  }
  int status = innkeep::bench::run_and_report(argc, argv, kPairs);
  CoUninitialize();
  return status;
}
