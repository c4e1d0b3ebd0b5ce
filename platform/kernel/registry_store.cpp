#include "registry_store.h"

#include <innkeep/registry_stamp.h>
#include <innkeep/root.h>
#include <innkeep/win32_error.h>

#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "registry_cache.h"
#include "registry_unicode.h"

namespace innkeep::registry {
namespace {

// Long enough for any other process's single call to finish; only a stuck writer exceeds it.
constexpr int kBusyTimeoutMs = 30000;
constexpr int kSchemaVersion = 1;
constexpr int kApplicationId = 0x494E4B52;  // "INKR" marks the file as an innkeep registry

constexpr const char* kSchema = R"sql(
CREATE TABLE keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER,
  name TEXT NOT NULL,
  name_folded TEXT NOT NULL,
  written INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX keys_by_parent ON keys(parent, name_folded);
CREATE TABLE key_values(
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  name_folded TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, name_folded)) WITHOUT ROWID;
INSERT INTO keys(id, parent, name, name_folded) VALUES
  (1, NULL, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),
  (2, 1, 'SOFTWARE', 'software'),
  (3, 2, 'Classes', 'classes');
)sql";

LONG code_of(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
      return ERROR_BADDB;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_TIMEOUT;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return ERROR_CANTWRITE;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

uint64_t now_filetime() {
  constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;  // 1970-01-01 in ticks since 1601
  auto since_unix = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochTicks + static_cast<uint64_t>(
                               std::chrono::duration_cast<std::chrono::nanoseconds>(since_unix).count() / 100);
}

// This process's id without a system call per registry call: a child learns its own at fork.
std::atomic<pid_t> known_pid{0};

pid_t process_id() {
  static const int registered = pthread_atfork(nullptr, nullptr, [] { known_pid.store(0); });
  (void)registered;
  pid_t pid = known_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = getpid();
    known_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

}  // namespace

class Connection {
 public:
  Connection(std::string path, std::string setting, uint64_t epoch)
      : path_(std::move(path)), setting_(std::move(setting)), pid_(process_id()), epoch_(epoch) {
    try {
      int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
      if (rc != SQLITE_OK) fail(rc, "cannot open the registry");
      sqlite3_extended_result_codes(db_, 1);
      sqlite3_busy_timeout(db_, kBusyTimeoutMs);
      // The file is checked before anything is changed in it, so a foreign one stays as it was.
      prepare_schema();
      // Only a file in WAL mode has the index whose header tells of commits; any other is read
      // without the cache.
      logged_ = pragma_text("PRAGMA journal_mode=WAL") == "wal";
      exec("PRAGMA synchronous=NORMAL");
    } catch (...) {
      close();
      throw;
    }
  }
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& path() const { return path_; }
  // The root setting the path was last found from.
  const std::string& setting() const { return setting_; }
  void found_from(std::string setting) { setting_ = std::move(setting); }
  pid_t pid() const { return pid_; }
  uint64_t epoch() const { return epoch_; }
  ReadCache& cache() { return cache_; }

  // The file's commit mark now, once a transaction has opened the log's index.
  std::optional<ChangeMark> mark() { return logged_ && used_ ? watch_.read(db_) : std::nullopt; }
  void used() { used_ = true; }

  [[noreturn]] void fail(int rc, const char* doing) const {
    std::string message = std::string(doing) + " " + path_ + ": " +
                          (db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    throw Error(code_of(rc), message);
  }

  void exec(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, "registry statement failed on");
  }

  // Statements are prepared once per connection and kept; the SQL texts are literals.
  sqlite3_stmt* statement(const char* sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* prepared = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
    if (rc != SQLITE_OK) fail(rc, "cannot prepare a registry statement on");
    statements_.emplace(sql, prepared);
    return prepared;
  }

  // BEGIN, COMMIT and the like, prepared once like every other statement.
  void control(const char* sql) {
    sqlite3_stmt* s = statement(sql);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) fail(rc, "registry statement failed on");
  }

  int64_t last_insert() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }
  // Best effort: a failed rollback leaves nothing more to undo.
  void rollback() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

 private:
  int pragma(const char* sql) {
    sqlite3_stmt* s = statement(sql);
    int rc = sqlite3_step(s);
    int result = rc == SQLITE_ROW ? sqlite3_column_int(s, 0) : 0;
    sqlite3_reset(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(rc, "cannot read the registry");
    return result;
  }

  std::string pragma_text(const char* sql) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
    std::string result;
    if (rc == SQLITE_OK) rc = sqlite3_step(s);
    if (rc == SQLITE_ROW && sqlite3_column_text(s, 0) != nullptr)
      result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(rc, "cannot set up the registry");
    return result;
  }

  // A new file gets the tables; a file of ours is checked for its version; anything else is
  // refused without being touched.
  void prepare_schema() {
    exec("BEGIN IMMEDIATE");
    try {
      int version = pragma("PRAGMA user_version");
      int application = pragma("PRAGMA application_id");
      if (version == 0 && application == 0 && pragma("SELECT count(*) FROM sqlite_schema") == 0) {
        exec(kSchema);
        exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
        exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
      } else if (version != kSchemaVersion || application != kApplicationId) {
        throw Error(ERROR_BADDB, path_ + " is not a registry of this version");
      }
      exec("COMMIT");
    } catch (...) {
      rollback();
      throw;
    }
  }

  void close() {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    statements_.clear();
    sqlite3_close(db_);
    db_ = nullptr;
  }

  std::string path_;
  std::string setting_;
  pid_t pid_;
  uint64_t epoch_;
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
  bool logged_ = false;
  bool used_ = false;
  ChangeWatch watch_;
  ReadCache cache_;
};

// One use of a cached statement: binds in order, steps, and resets it when done.
class Query {
 public:
  Query(Transaction& tx, const char* sql) : tx_(tx), connection_(tx.connection_), statement_(prepared(tx, sql)) {}
  ~Query() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& bind(int64_t number) {
    check(sqlite3_bind_int64(statement_, ++bound_, number));
    return *this;
  }
  Query& bind(std::string_view text) {
    check(sqlite3_bind_text(statement_, ++bound_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Query& bind_blob(std::string_view bytes) {
    // A zero-length blob still binds as a blob, never as NULL.
    check(sqlite3_bind_blob(statement_, ++bound_, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }

  bool step() {
    int rc = sqlite3_step(statement_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) connection_.fail(rc, "registry query failed on");
    tx_.settle();
    return rc == SQLITE_ROW;
  }
  void run() {
    while (step()) {
    }
  }

  int64_t integer(int column) { return sqlite3_column_int64(statement_, column); }
  std::string text(int column) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return p == nullptr ? std::string() : std::string(p, sqlite3_column_bytes(statement_, column));
  }
  std::string blob(int column) {
    auto* p = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    return p == nullptr ? std::string() : std::string(p, sqlite3_column_bytes(statement_, column));
  }

 private:
  static sqlite3_stmt* prepared(Transaction& tx, const char* sql) {
    tx.enter();
    return tx.connection_.statement(sql);
  }
  void check(int rc) {
    if (rc != SQLITE_OK) connection_.fail(rc, "cannot bind a registry parameter on");
  }
  Transaction& tx_;
  Connection& connection_;
  sqlite3_stmt* statement_;
  int bound_ = 0;
};

namespace {

std::mutex connection_mutex;
std::unique_ptr<Connection> live;
// One number per registry file this process has used: a handle stays valid on a new
// connection to the same file (after a fork, or a return to an earlier root).
std::unordered_map<std::string, uint64_t> epochs;

uint64_t epoch_of(const std::string& path) {
  return epochs.emplace(path, epochs.size() + 1).first->second;
}

Connection& acquire() {
  std::string setting, path;
  try {
    setting = innkeep::root_setting();
    // The same absolute setting names the same root: no need to find it on disk again.
    if (live && live->pid() == process_id() && setting[0] == '/' && live->setting() == setting) return *live;
    path = innkeep::root_path() + "/registry.db";
  } catch (const std::system_error& e) {
    throw Error(ERROR_CANTOPEN, e.what());
  }
  if (live && live->pid() != process_id()) {
    // Inherited across fork: the parent still uses it, and closing it here would checkpoint
    // and remove the parent's write-ahead log. Keep it, never to be used, and open our own.
    static auto* inherited = new std::vector<Connection*>;
    inherited->push_back(live.release());
  }
  if (live && live->path() != path) live.reset();
  if (live) live->found_from(setting);  // another spelling of the same root
  if (!live) live = std::make_unique<Connection>(path, setting, epoch_of(path));
  return *live;
}

void run(bool writing, const std::function<void(Transaction&)>& body) {
  std::lock_guard lock(connection_mutex);
  Connection& connection = acquire();
  ReadCache& cache = connection.cache();
  ReadCache* usable = nullptr;
  if (std::optional<ChangeMark> mark = writing ? std::nullopt : connection.mark()) {
    cache.begin(*mark);
    usable = &cache;
  } else {
    cache.clear();
  }
  try {
    Transaction transaction(connection, usable, writing);
    if (writing) connection.control("BEGIN IMMEDIATE");
    try {
      try {
        body(transaction);
      } catch (const Stale&) {
        transaction.forget_cache();
        body(transaction);
      }
      if (transaction.open()) connection.control("COMMIT");
    } catch (...) {
      if (transaction.open()) connection.rollback();
      throw;
    }
    connection.used();
  } catch (const Error& e) {
    if (e.win32() == ERROR_BADDB) live.reset();  // reopen once the file has been mended
    throw;
  }
}

}  // namespace

uint64_t Transaction::epoch() const { return connection_.epoch(); }

void Transaction::enter() {
  if (open_) return;
  connection_.control("BEGIN");
  open_ = true;
}

void Transaction::settle() {
  if (settled_) return;
  settled_ = true;
  if (cache_ == nullptr) return;
  // The transaction sees the file as it is at some moment since the call began; unless the
  // mark is still the one the call began with, that may be after a commit.
  std::optional<ChangeMark> now = connection_.mark();
  if (now && now == cache_->mark()) return;
  cache_->clear();
  cache_ = nullptr;
  if (recalled_) throw Stale{};
}

template <class Field, class Question>
auto Transaction::recall(Field field, const Question& question) {
  auto* answer = cache_ != nullptr ? (cache_->*field).find(question) : nullptr;
  if (answer != nullptr) recalled_ = true;
  return answer;
}

template <class Field, class Question, class Answer>
void Transaction::remember(Field field, Question question, const Answer& answer) {
  // Still set after the first statement settled: the transaction reads what the mark stands for.
  if (cache_ != nullptr) (cache_->*field).keep(std::move(question), answer);
}

bool Transaction::exists(KeyId key) {
  if (const bool* known = recall(&ReadCache::live, key)) return *known;
  Query q(*this, "SELECT 1 FROM keys WHERE id = ?");
  bool found = q.bind(key).step();
  remember(&ReadCache::live, key, found);
  return found;
}

void Transaction::require(KeyId key) {
  if (!exists(key)) throw Error(ERROR_KEY_DELETED, "the key has been deleted");
}

std::optional<KeyId> Transaction::find(KeyId base, const std::vector<std::string>& path) {
  KeyId key = base;
  for (const std::string& name : path) {
    NamedEntry question{key, fold_name(name)};
    std::optional<KeyId> child;
    if (const std::optional<KeyId>* known = recall(&ReadCache::children, question)) {
      child = *known;
    } else {
      Query q(*this, "SELECT id FROM keys WHERE parent = ? AND name_folded = ?");
      if (q.bind(key).bind(question.folded).step()) child = q.integer(0);
      remember(&ReadCache::children, std::move(question), child);
    }
    if (!child) return std::nullopt;
    key = *child;
  }
  return key;
}

std::string Transaction::name(KeyId key) {
  Query q(*this, "SELECT name FROM keys WHERE id = ?");
  if (!q.bind(key).step()) throw Error(ERROR_KEY_DELETED, "the key has been deleted");
  return q.text(0);
}

KeyId Transaction::create(KeyId base, const std::vector<std::string>& path, bool& created) {
  KeyId key = base;
  created = false;
  for (const std::string& name : path) {
    std::string folded = fold_name(name);
    Query found(*this, "SELECT id FROM keys WHERE parent = ? AND name_folded = ?");
    if (found.bind(key).bind(folded).step()) {
      key = found.integer(0);
      created = false;
      continue;
    }
    Query insert(*this, "INSERT INTO keys(parent, name, name_folded, written) VALUES (?, ?, ?, ?)");
    insert.bind(key).bind(name).bind(folded).bind(static_cast<int64_t>(now_filetime())).run();
    key = connection_.last_insert();
    created = true;
  }
  return key;
}

bool Transaction::has_subkeys(KeyId key) {
  Query q(*this, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
  return q.bind(key).step();
}

void Transaction::delete_tree(KeyId key, bool keep_key) {
  constexpr const char* kTree =
      // UNION, not UNION ALL: even a damaged file whose parents form a loop ends the walk.
      "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION SELECT k.id FROM keys k JOIN tree t ON k.parent = t.id) ";
  if (!keep_key && key <= kClassesKey) throw Error(ERROR_ACCESS_DENIED, "a predefined key cannot be deleted");
  {
    static const std::string sql = std::string(kTree) + "SELECT count(*) FROM tree WHERE id <= ?2 AND id != ?1";
    Query q(*this, sql.c_str());
    q.bind(key).bind(kClassesKey).step();
    if (q.integer(0) != 0) throw Error(ERROR_ACCESS_DENIED, "a predefined key cannot be deleted");
  }
  static const std::string values_sql = std::string(kTree) + "DELETE FROM key_values WHERE key IN tree";
  Query(*this, values_sql.c_str()).bind(key).run();
  static const std::string keys_sql = std::string(kTree) + "DELETE FROM keys WHERE id IN tree AND (id != ?1 OR ?2)";
  Query(*this, keys_sql.c_str()).bind(key).bind(keep_key ? 0 : 1).run();
  if (keep_key) touch(key);
}

std::optional<Value> Transaction::value(KeyId key, std::string_view name) {
  NamedEntry question{key, fold_name(name)};
  if (const std::optional<Value>* known = recall(&ReadCache::values, question)) return *known;
  Query q(*this, "SELECT name, type, data FROM key_values WHERE key = ? AND name_folded = ?");
  std::optional<Value> value;
  if (q.bind(key).bind(question.folded).step()) value = Value{q.text(0), static_cast<DWORD>(q.integer(1)), q.blob(2)};
  remember(&ReadCache::values, std::move(question), value);
  return value;
}

void Transaction::set_value(KeyId key, std::string_view name, DWORD type, std::string_view data) {
  // An existing value keeps the case of its name, as a key does.
  Query q(*this,
          "INSERT INTO key_values(key, name, name_folded, type, data) VALUES (?, ?, ?, ?, ?) "
          "ON CONFLICT(key, name_folded) DO UPDATE SET type = excluded.type, data = excluded.data");
  q.bind(key).bind(name).bind(fold_name(name)).bind(static_cast<int64_t>(type)).bind_blob(data).run();
  touch(key);
}

bool Transaction::delete_value(KeyId key, std::string_view name) {
  Query(*this, "DELETE FROM key_values WHERE key = ? AND name_folded = ?").bind(key).bind(fold_name(name)).run();
  bool deleted = connection_.changes() > 0;
  if (deleted) touch(key);
  return deleted;
}

std::optional<Subkey> Transaction::subkey_at(KeyId key, DWORD index) {
  IndexedEntry question{key, index};
  if (const std::optional<Subkey>* known = recall(&ReadCache::subkeys_at, question)) return *known;
  Query q(*this, "SELECT id, name, written FROM keys WHERE parent = ? ORDER BY name_folded LIMIT 1 OFFSET ?");
  std::optional<Subkey> subkey;
  if (q.bind(key).bind(static_cast<int64_t>(index)).step())
    subkey = Subkey{q.integer(0), q.text(1), static_cast<uint64_t>(q.integer(2))};
  remember(&ReadCache::subkeys_at, question, subkey);
  return subkey;
}

std::optional<Value> Transaction::value_at(KeyId key, DWORD index) {
  IndexedEntry question{key, index};
  if (const std::optional<Value>* known = recall(&ReadCache::values_at, question)) return *known;
  Query q(*this,
          "SELECT name, type, data FROM key_values WHERE key = ? ORDER BY name_folded LIMIT 1 OFFSET ?");
  std::optional<Value> value;
  if (q.bind(key).bind(static_cast<int64_t>(index)).step())
    value = Value{q.text(0), static_cast<DWORD>(q.integer(1)), q.blob(2)};
  remember(&ReadCache::values_at, question, value);
  return value;
}

std::vector<Subkey> Transaction::subkeys(KeyId key) {
  Query q(*this, "SELECT id, name, written FROM keys WHERE parent = ? ORDER BY name_folded");
  q.bind(key);
  std::vector<Subkey> result;
  while (q.step()) result.push_back(Subkey{q.integer(0), q.text(1), static_cast<uint64_t>(q.integer(2))});
  return result;
}

std::vector<Value> Transaction::values(KeyId key) {
  Query q(*this, "SELECT name, type, data FROM key_values WHERE key = ? ORDER BY name_folded");
  q.bind(key);
  std::vector<Value> result;
  while (q.step()) result.push_back(Value{q.text(0), static_cast<DWORD>(q.integer(1)), q.blob(2)});
  return result;
}

void Transaction::touch(KeyId key) {
  Query(*this, "UPDATE keys SET written = ? WHERE id = ?").bind(static_cast<int64_t>(now_filetime())).bind(key).run();
}

void read(const std::function<void(Transaction&)>& body) { run(false, body); }
void write(const std::function<void(Transaction&)>& body) { run(true, body); }

}  // namespace innkeep::registry

namespace innkeep {

// The connection in use, as it is: the root setting is looked at again only by the next call.
std::optional<RegistryStamp> registry_stamp() {
  static_assert(std::is_same_v<registry::ChangeMark, decltype(RegistryStamp::commits)>);
  std::lock_guard lock(registry::connection_mutex);
  if (!registry::live || registry::live->pid() != registry::process_id()) return std::nullopt;
  std::optional<registry::ChangeMark> mark = registry::live->mark();
  if (!mark) return std::nullopt;
  return RegistryStamp{registry::live->epoch(), *mark};
}

}  // namespace innkeep
