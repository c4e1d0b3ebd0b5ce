#include "registry_store.h"

#include <innkeep/internal/store.h>
#include <innkeep/registry_stamp.h>
#include <innkeep/win32_error.h>

#include <chrono>
#include <type_traits>

#include "registry_cache.h"
#include "registry_unicode.h"

namespace innkeep::registry {
namespace {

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

// "INKR" marks the file as an innkeep registry.
constexpr store::Format kFormat{"registry.db", "registry", 0x494E4B52, 1, kSchema};

uint64_t now_filetime() {
  constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;  // 1970-01-01 in ticks since 1601
  auto since_unix = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochTicks +
         static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_unix).count() / 100);
}

}  // namespace

// A connection to the registry file with what the registry keeps beside it: the answers it has
// read and the index header that tells whether they still hold.
class Connection {
 public:
  // Follows the store's connection: a new one (after a fork or a change of root) starts afresh.
  store::Connection& follow(store::Connection& file) {
    if (serial_ != file.serial()) {
      serial_ = file.serial();
      file_ = &file;
      used_ = false;
      watch_ = ChangeWatch();
      cache_.clear();
    }
    return file;
  }
  store::Connection& file() { return *file_; }
  ReadCache& cache() { return cache_; }
  // The file's commit mark now, once a transaction has opened the log's index.
  std::optional<ChangeMark> mark() { return file_->logged() && used_ ? watch_.read(file_->handle()) : std::nullopt; }
  void used() { used_ = true; }

 private:
  store::Connection* file_ = nullptr;
  uint64_t serial_ = 0;
  bool used_ = false;
  ChangeWatch watch_;
  ReadCache cache_;
};

// One use of a cached statement within a transaction: a reading transaction begins in SQLite
// at its first statement, and settles whether its cache holds at its first step.
class Query {
 public:
  Query(Transaction& tx, const char* sql) : tx_(tx), statement_(prepared(tx, sql)) {}

  template <class T>
  Query& bind(const T& value) {
    statement_.bind(value);
    return *this;
  }
  Query& bind_blob(std::string_view bytes) {
    statement_.bind_blob(bytes);
    return *this;
  }
  bool step() {
    bool row = statement_.step();
    tx_.settle();
    return row;
  }
  void run() {
    while (step()) {
    }
  }
  int64_t integer(int column) { return statement_.integer(column); }
  std::string text(int column) { return statement_.text(column); }
  std::string blob(int column) { return statement_.blob(column); }

 private:
  static store::Statement prepared(Transaction& tx, const char* sql) {
    tx.enter();
    return store::Statement(tx.connection_.file(), sql);
  }
  Transaction& tx_;
  store::Statement statement_;
};

namespace {

store::Store& registry_store() {
  static auto* kept = new store::Store(kFormat);  // handles may be used during static destruction
  return *kept;
}

// The registry of the current root as every thread of this process uses it.
Connection& shared_connection() {
  static auto* kept = new Connection;
  return *kept;
}

// A store failure as the registry reports it; a damaged file is opened again once mended.
[[noreturn]] void fail_from(store::Store& file_store, const store::Error& e) {
  if (e.win32() == ERROR_BADDB) file_store.reopen();
  throw Error(e.win32(), e.what());
}

// The transaction the calling thread has open: a connection of its own, with its writes not
// yet committed, so nothing read through it may be kept for others.
struct ThreadTransaction {
  std::unique_ptr<store::Connection> file;
  Connection connection;
  pid_t pid = 0;
  int depth = 0;
};
thread_local ThreadTransaction* open_transaction = nullptr;

// The calling thread's open transaction, unless there is none in this process (a child forked
// inside one is not part of it).
ThreadTransaction* joined() {
  return open_transaction != nullptr && open_transaction->pid == store::process_id() ? open_transaction : nullptr;
}

// One call inside the thread's transaction: a savepoint, so that a call that fails undoes its
// own part only.
void run_joined(ThreadTransaction& open, const std::function<void(Transaction&)>& body) {
  store::Connection& file = open.connection.follow(*open.file);
  Transaction transaction(open.connection, nullptr, true);
  file.savepoint("registry_call");
  try {
    body(transaction);
    file.release("registry_call");
  } catch (...) {
    file.rollback_to("registry_call");
    throw;
  }
}

void run(bool writing, const std::function<void(Transaction&)>& body) {
  store::Store& file_store = registry_store();
  if (ThreadTransaction* open = joined()) {
    try {
      run_joined(*open, body);
    } catch (const store::Error& e) {
      throw Error(e.win32(), e.what());
    }
    return;
  }
  auto lock = file_store.lock();
  try {
    Connection& connection = shared_connection();
    store::Connection& file = connection.follow(file_store.connection());
    ReadCache& cache = connection.cache();
    ReadCache* usable = nullptr;
    if (std::optional<ChangeMark> mark = writing ? std::nullopt : connection.mark()) {
      cache.begin(*mark);
      usable = &cache;
    } else {
      cache.clear();
    }
    Transaction transaction(connection, usable, writing);
    if (writing) file.begin(true);
    try {
      try {
        body(transaction);
      } catch (const Stale&) {
        transaction.forget_cache();
        body(transaction);
      }
      if (transaction.open()) file.commit();
    } catch (...) {
      if (transaction.open()) file.rollback();
      throw;
    }
    connection.used();
  } catch (const store::Error& e) {
    fail_from(file_store, e);
  } catch (const Error& e) {
    if (e.win32() == ERROR_BADDB) file_store.reopen();
    throw;
  }
}

}  // namespace

uint64_t Transaction::epoch() const { return connection_.file().identity(); }

void Transaction::enter() {
  if (open_) return;
  connection_.file().begin(false);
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
    key = connection_.file().last_insert();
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
  bool deleted = connection_.file().changes() > 0;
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
  Query q(*this, "SELECT name, type, data FROM key_values WHERE key = ? ORDER BY name_folded LIMIT 1 OFFSET ?");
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

void begin_thread_transaction() {
  store::Store& file_store = registry_store();
  try {
    if (ThreadTransaction* open = joined()) {
      open->file->savepoint("registry_scope");
      ++open->depth;
      return;
    }
    auto made = std::make_unique<ThreadTransaction>();
    made->pid = store::process_id();
    made->file = file_store.open_another();
    made->file->begin(true);
    made->depth = 1;
    // One inherited from a parent process is left to it, never to be used here.
    open_transaction = made.release();
  } catch (const store::Error& e) {
    fail_from(file_store, e);
  }
}

void end_thread_transaction(bool keep) {
  ThreadTransaction* open = joined();
  if (open == nullptr) return;
  store::Connection& file = *open->file;
  if (--open->depth > 0) {
    try {
      if (keep)
        file.release("registry_scope");
      else
        file.rollback_to("registry_scope");
    } catch (const store::Error& e) {
      throw Error(e.win32(), e.what());
    }
    return;
  }
  std::unique_ptr<ThreadTransaction> ended(open);
  open_transaction = nullptr;
  try {
    if (keep)
      file.commit();
    else
      file.rollback();
  } catch (const store::Error& e) {
    file.rollback();
    throw Error(e.win32(), e.what());
  }
}

}  // namespace innkeep::registry

namespace innkeep {

// The connection in use, as it is: the root setting is looked at again only by the next call.
std::optional<RegistryStamp> registry_stamp() {
  static_assert(std::is_same_v<registry::ChangeMark, decltype(RegistryStamp::commits)>);
  // A thread inside a transaction reads what nobody else sees, and what a rollback takes back:
  // nothing it reads may be kept under the registry's stamp.
  if (registry::joined() != nullptr) return std::nullopt;
  store::Store& file_store = registry::registry_store();
  auto lock = file_store.lock();
  store::Connection* file = file_store.current();
  if (file == nullptr) return std::nullopt;
  registry::Connection& connection = registry::shared_connection();
  connection.follow(*file);
  std::optional<registry::ChangeMark> mark = connection.mark();
  if (!mark) return std::nullopt;
  return RegistryStamp{file->identity(), *mark};
}

}  // namespace innkeep
