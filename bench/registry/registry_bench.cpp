// The registry calls activation makes most, beside SQLite itself doing the same point reads
// with prepared statements on the registry's own file: open a three-level path, read its
// default value and close it; read a named value on an open key; enumerate a key's subkeys;
// set a value. Each read is measured twice: as it repeats, answered by the registry's cache of
// what it read, and with the cache defeated by a commit from another connection before every
// call, which makes SQLite's peer read its pages afresh too. Prints the ratio of each pair.
#include <innkeep/registry.h>

#include <bench_root.h>
#include <benchmark/benchmark.h>
#include <ratio_report.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

constexpr const char* kServerPath = "CLSID\\{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49}\\InprocServer32";
constexpr const char* kServerPathFolded[] = {"clsid", "{b8edd5e0-0ba2-4c16-b30d-da6ea5679e49}", "inprocserver32"};
constexpr const char* kServerFile = "/opt/innkeep/lib/Quorvath.so";
constexpr int kSubkeys = 8;
constexpr long long kClassesKey = 3;

std::string registry_file;

void check(LONG rc, const char* what) {
  if (rc != ERROR_SUCCESS) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(rc));
}

// A class registered the way a component registers itself, and a key with a few subkeys.
void fill_registry() {
  HKEY server = nullptr;
  check(RegCreateKeyExA(HKEY_CLASSES_ROOT, kServerPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &server, nullptr),
        "create");
  check(RegSetValueExA(server, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kServerFile),
                       static_cast<DWORD>(std::strlen(kServerFile) + 1)),
        "set");
  check(RegSetValueExA(server, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>("Apartment"), 10), "set");
  RegCloseKey(server);
  for (int i = 0; i < kSubkeys; ++i) {
    HKEY key = nullptr;
    std::string path = "Interface\\{00000000-0000-0000-C000-00000000004" + std::to_string(i) + "}";
    check(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
          "create");
    RegCloseKey(key);
  }
}

// ---- the registry

// Whether a read is measured as it repeats or just after another connection's commit, which
// empties the registry's cache and makes SQLite check its own pages again.
enum class Reads { repeated, after_commit };

void commit_elsewhere();

// Runs `read` once per iteration; after_commit makes a commit outside the timing first.
template <class Read>
void measure(benchmark::State& state, Reads reads, Read read) {
  for (auto _ : state) {
    if (reads == Reads::after_commit) {
      state.PauseTiming();
      commit_elsewhere();
      state.ResumeTiming();
    }
    read();
  }
}

void registry_open_query_close(benchmark::State& state, Reads reads) {
  char data[256];
  measure(state, reads, [&] {
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_CLASSES_ROOT, kServerPath, 0, KEY_READ, &key);
    DWORD size = sizeof data;
    RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    benchmark::DoNotOptimize(data);
  });
}

void registry_query_named(benchmark::State& state, Reads reads) {
  HKEY key = nullptr;
  check(RegOpenKeyExA(HKEY_CLASSES_ROOT, kServerPath, 0, KEY_READ, &key), "open");
  char data[64];
  measure(state, reads, [&] {
    DWORD size = sizeof data;
    RegQueryValueExA(key, "ThreadingModel", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    benchmark::DoNotOptimize(data);
  });
  RegCloseKey(key);
}

void registry_enum_subkeys(benchmark::State& state, Reads reads) {
  HKEY key = nullptr;
  check(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Interface", 0, KEY_READ, &key), "open");
  char name[256];
  measure(state, reads, [&] {
    for (DWORD i = 0;; ++i) {
      DWORD size = sizeof name;
      if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      benchmark::DoNotOptimize(name);
    }
  });
  RegCloseKey(key);
}

void registry_set_value(benchmark::State& state) {
  HKEY key = nullptr;
  check(RegOpenKeyExA(HKEY_CLASSES_ROOT, kServerPath, 0, KEY_ALL_ACCESS, &key), "open");
  DWORD counter = 0;
  for (auto _ : state) {
    ++counter;
    RegSetValueExA(key, "Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&counter), sizeof counter);
  }
  RegCloseKey(key);
}

// ---- the peer: SQLite on the same file, as a reader that needs nothing more would use it

class Peer {
 public:
  Peer() = default;
  ~Peer() {
    for (sqlite3_stmt* s : {child_, value_, subkey_at_, upsert_, touch_, begin_, commit_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Keys are found segment by segment and values by key and name, through the tables' indexes.
  long long child(long long parent, const char* folded) {
    sqlite3_bind_int64(child_, 1, parent);
    sqlite3_bind_text(child_, 2, folded, -1, SQLITE_STATIC);
    long long id = sqlite3_step(child_) == SQLITE_ROW ? sqlite3_column_int64(child_, 0) : 0;
    sqlite3_reset(child_);
    return id;
  }
  // Copies the value's data out, as a caller's buffer receives it.
  int value(long long key, const char* folded, char* out, int room) {
    sqlite3_bind_int64(value_, 1, key);
    sqlite3_bind_text(value_, 2, folded, -1, SQLITE_STATIC);
    int size = -1;
    if (sqlite3_step(value_) == SQLITE_ROW) {
      size = sqlite3_column_bytes(value_, 1);
      if (size <= room) std::memcpy(out, sqlite3_column_blob(value_, 1), size);
    }
    sqlite3_reset(value_);
    return size;
  }
  bool subkey_at(long long key, int index, char* out, int room) {
    sqlite3_bind_int64(subkey_at_, 1, key);
    sqlite3_bind_int64(subkey_at_, 2, index);
    bool found = sqlite3_step(subkey_at_) == SQLITE_ROW;
    if (found) {
      int size = sqlite3_column_bytes(subkey_at_, 0);
      if (size < room) std::memcpy(out, sqlite3_column_text(subkey_at_, 0), size + 1);
    }
    sqlite3_reset(subkey_at_);
    return found;
  }
  void set_value(long long key, const char* name, const char* folded, const void* data, int size) {
    step_once(begin_);
    sqlite3_bind_int64(upsert_, 1, key);
    sqlite3_bind_text(upsert_, 2, name, -1, SQLITE_STATIC);
    sqlite3_bind_text(upsert_, 3, folded, -1, SQLITE_STATIC);
    sqlite3_bind_blob(upsert_, 4, data, size, SQLITE_STATIC);
    step_once(upsert_);
    sqlite3_bind_int64(touch_, 1, key);
    step_once(touch_);
    step_once(commit_);
  }

 private:
  static sqlite3* open() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(registry_file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      throw std::runtime_error("cannot open " + registry_file);
    }
    sqlite3_busy_timeout(db, 30000);
    // The registry's own durability: the write-ahead log is synced at checkpoints only.
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return db;
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    return s;
  }
  void step_once(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_reset(s);
  }

  // Opened before the statements below are prepared on it.
  sqlite3* db_ = open();
  sqlite3_stmt* child_ = prepare("SELECT id FROM keys WHERE parent = ? AND name_folded = ?");
  sqlite3_stmt* value_ = prepare("SELECT type, data FROM key_values WHERE key = ? AND name_folded = ?");
  sqlite3_stmt* subkey_at_ =
      prepare("SELECT name, written FROM keys WHERE parent = ? ORDER BY name_folded LIMIT 1 OFFSET ?");
  sqlite3_stmt* upsert_ = prepare(
      "INSERT INTO key_values(key, name, name_folded, type, data) VALUES (?, ?, ?, 4, ?) "
      "ON CONFLICT(key, name_folded) DO UPDATE SET type = excluded.type, data = excluded.data");
  sqlite3_stmt* touch_ = prepare("UPDATE keys SET written = written + 1 WHERE id = ?");
  sqlite3_stmt* begin_ = prepare("BEGIN IMMEDIATE");
  sqlite3_stmt* commit_ = prepare("COMMIT");
};

long long peer_server_key(Peer& peer) {
  long long key = kClassesKey;
  for (const char* folded : kServerPathFolded) key = peer.child(key, folded);
  if (key == 0) throw std::runtime_error("the peer cannot find the server key");
  return key;
}

void sqlite_open_query_close(benchmark::State& state, Reads reads) {
  Peer peer;
  char data[256];
  measure(state, reads, [&] {
    long long key = kClassesKey;
    for (const char* folded : kServerPathFolded) key = peer.child(key, folded);
    benchmark::DoNotOptimize(peer.value(key, "", data, sizeof data));
  });
}

void sqlite_query_named(benchmark::State& state, Reads reads) {
  Peer peer;
  long long key = peer_server_key(peer);
  char data[64];
  measure(state, reads, [&] { benchmark::DoNotOptimize(peer.value(key, "threadingmodel", data, sizeof data)); });
}

void sqlite_enum_subkeys(benchmark::State& state, Reads reads) {
  Peer peer;
  long long key = peer.child(kClassesKey, "interface");
  char name[256];
  measure(state, reads, [&] {
    for (int i = 0; peer.subkey_at(key, i, name, sizeof name); ++i) benchmark::DoNotOptimize(name);
  });
}

// The other connection: a value of its own on the server key, rewritten at every commit.
void commit_elsewhere() {
  static Peer* other = new Peer;  // lives to the end: a benchmark may run after any other
  static long long key = peer_server_key(*other);
  static DWORD tick = 0;
  ++tick;
  other->set_value(key, "Tick", "tick", &tick, sizeof tick);
}

void sqlite_set_value(benchmark::State& state) {
  Peer peer;
  long long key = peer_server_key(peer);
  DWORD counter = 0;
  for (auto _ : state) {
    ++counter;
    peer.set_value(key, "PeerCounter", "peercounter", &counter, sizeof counter);
  }
}

BENCHMARK_CAPTURE(registry_open_query_close, repeated, Reads::repeated);
BENCHMARK_CAPTURE(sqlite_open_query_close, repeated, Reads::repeated);
BENCHMARK_CAPTURE(registry_open_query_close, after_commit, Reads::after_commit);
BENCHMARK_CAPTURE(sqlite_open_query_close, after_commit, Reads::after_commit);
BENCHMARK_CAPTURE(registry_query_named, repeated, Reads::repeated);
BENCHMARK_CAPTURE(sqlite_query_named, repeated, Reads::repeated);
BENCHMARK_CAPTURE(registry_query_named, after_commit, Reads::after_commit);
BENCHMARK_CAPTURE(sqlite_query_named, after_commit, Reads::after_commit);
BENCHMARK_CAPTURE(registry_enum_subkeys, repeated, Reads::repeated);
BENCHMARK_CAPTURE(sqlite_enum_subkeys, repeated, Reads::repeated);
BENCHMARK_CAPTURE(registry_enum_subkeys, after_commit, Reads::after_commit);
BENCHMARK_CAPTURE(sqlite_enum_subkeys, after_commit, Reads::after_commit);
BENCHMARK(registry_set_value);
BENCHMARK(sqlite_set_value);

constexpr std::string_view kPeerReads =
    "SQLite on the same file, prepared statements reused, one point query per path segment and value";
constexpr std::string_view kPeerReadsAfterCommit =
    "the same SQLite queries, each call after the same commit from another connection";

constexpr innkeep::bench::Pair kPairs[] = {
    {"open, query default, close (cache hit)", "registry_open_query_close/repeated", "sqlite_open_query_close/repeated",
     kPeerReads},
    {"open, query default, close (cache defeated)", "registry_open_query_close/after_commit",
     "sqlite_open_query_close/after_commit", kPeerReadsAfterCommit},
    {"query named value (cache hit)", "registry_query_named/repeated", "sqlite_query_named/repeated", kPeerReads},
    {"query named value (cache defeated)", "registry_query_named/after_commit", "sqlite_query_named/after_commit",
     kPeerReadsAfterCommit},
    {"enumerate subkeys (cache hit)", "registry_enum_subkeys/repeated", "sqlite_enum_subkeys/repeated", kPeerReads},
    {"enumerate subkeys (cache defeated)", "registry_enum_subkeys/after_commit", "sqlite_enum_subkeys/after_commit",
     kPeerReadsAfterCommit},
    {"set value", "registry_set_value", "sqlite_set_value",
     "one immediate transaction: an upsert of the value and the key's write time, then commit"},
};

}  // namespace

int main(int argc, char** argv) {
  registry_file = innkeep::bench::bench_root() + "/registry.db";
  try {
    fill_registry();
    return innkeep::bench::run_and_report(argc, argv, kPairs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "registry_bench: %s\n", e.what());
    return 1;
  }
}
