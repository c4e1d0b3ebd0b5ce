#include <innkeep/internal/store.h>

#include <innkeep/hresult.h>
#include <innkeep/root.h>
#include <innkeep/win32_error.h>

#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace innkeep::store {
namespace {

// Long enough for any other process's single call to finish; only a stuck writer exceeds it.
constexpr int kBusyTimeoutMs = 30000;

LONG code_of(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT: return ERROR_BADDB;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_NOMEM: return ERROR_OUTOFMEMORY;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_TIMEOUT;
    case SQLITE_READONLY:
    case SQLITE_PERM: return ERROR_CANTWRITE;
    default: return ERROR_REGISTRY_IO_FAILED;
  }
}

std::atomic<pid_t> known_pid{0};
std::atomic<uint64_t> serials{0};

// The file a path names now, by device and inode; nothing when there is none.
std::optional<std::pair<dev_t, ino_t>> file_at(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair(info.st_dev, info.st_ino);
}

// One number per file this process has used, so that what a caller remembers of a file stays
// valid on a new connection to it (after a fork, or a return to an earlier root).
class Identities {
 public:
  uint64_t of(std::pair<dev_t, ino_t> file) {
    std::lock_guard guard(mutex_);
    return numbers_.emplace(file, ++issued_).first->second;
  }
  // The file is gone from its place: an inode number used again later is another file.
  void forget(uint64_t identity) {
    std::lock_guard guard(mutex_);
    std::erase_if(numbers_, [&](const auto& entry) { return entry.second == identity; });
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, uint64_t> numbers_;
  uint64_t issued_ = 0;
};

Identities& identities() {
  static auto* kept = new Identities;  // used by connections that outlive static destruction
  return *kept;
}

}  // namespace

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

Error::Error(LONG code, const std::string& what) : Failure(HRESULT_FROM_WIN32(code), what), win32_(code) {}

Connection::Connection(const Format& format, std::string path)
    : path_(std::move(path)), noun_(format.noun), serial_(++serials), pid_(process_id()) {
  try {
    int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) fail(rc, "cannot open");
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // The file is checked before anything is changed in it, so a foreign one stays as it was.
    prepare_schema(format);
    sqlite3_stmt* mode = statement("PRAGMA journal_mode=WAL");
    rc = sqlite3_step(mode);
    logged_ = rc == SQLITE_ROW && sqlite3_column_text(mode, 0) != nullptr &&
              std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0))) == "wal";
    sqlite3_reset(mode);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(rc, "cannot set up");
    exec("PRAGMA synchronous=NORMAL");
    std::optional<std::pair<dev_t, ino_t>> file = file_at(path_);
    if (!file) throw Error(ERROR_CANTOPEN, path_ + " vanished as it was opened");
    file_ = *file;
    identity_ = identities().of(file_);
  } catch (...) {
    close();
    throw;
  }
}

Connection::~Connection() { close(); }

bool Connection::still_at(const std::string& path) const { return path == path_ && file_at(path) == file_; }

void Connection::fail(int rc, const char* doing) const {
  std::string message = std::string(doing) + " the " + noun_ + " " + path_ + ": " +
                        (db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
  throw Error(code_of(rc), message);
}

sqlite3_stmt* Connection::statement(const char* sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return found->second;
  sqlite3_stmt* prepared = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
  if (rc != SQLITE_OK) fail(rc, "cannot prepare a statement on");
  statements_.emplace(sql, prepared);
  return prepared;
}

void Connection::exec(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc, "a statement failed on");
}

void Connection::control(const char* sql) {
  sqlite3_stmt* s = statement(sql);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) fail(rc, "a statement failed on");
}

void Connection::begin(bool writing) { control(writing ? "BEGIN IMMEDIATE" : "BEGIN"); }
void Connection::commit() { control("COMMIT"); }
void Connection::rollback() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

void Connection::savepoint(const char* name) { exec((std::string("SAVEPOINT ") + name).c_str()); }
void Connection::release(const char* name) { exec((std::string("RELEASE ") + name).c_str()); }

void Connection::rollback_to(const char* name) {
  // Undoes what followed the savepoint and ends it; best effort, as rollback().
  std::string sql = std::string("ROLLBACK TO ") + name + "; RELEASE " + name;
  sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

int64_t Connection::last_insert() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }

int Connection::pragma(const char* sql) {
  sqlite3_stmt* s = statement(sql);
  int rc = sqlite3_step(s);
  int result = rc == SQLITE_ROW ? sqlite3_column_int(s, 0) : 0;
  sqlite3_reset(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(rc, "cannot read");
  return result;
}

// A new file gets the tables; a file of ours is checked for its version; anything else is
// refused without being touched. A file made before is only read, so that a writer holding the
// lock for a while (a registry transaction) does not hold up every opening; a new one is made
// under the write lock, after a second look, as another process may have made it meanwhile.
void Connection::prepare_schema(const Format& format) {
  for (bool writing : {false, true}) {
    begin(writing);
    try {
      int version = pragma("PRAGMA user_version");
      int application = pragma("PRAGMA application_id");
      bool empty = version == 0 && application == 0 && pragma("SELECT count(*) FROM sqlite_schema") == 0;
      if (!empty && (version != format.version || application != format.application_id))
        throw Error(ERROR_BADDB, path_ + " is not a " + noun_ + " of this version");
      if (empty && writing) {
        exec(format.schema);
        exec(("PRAGMA application_id=" + std::to_string(format.application_id)).c_str());
        exec(("PRAGMA user_version=" + std::to_string(format.version)).c_str());
      }
      commit();
      if (!empty || writing) return;
    } catch (...) {
      rollback();
      throw;
    }
  }
}

void Connection::close() {
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  statements_.clear();
  sqlite3_close(db_);
  db_ = nullptr;
}

Statement::Statement(Connection& connection, const char* sql)
    : connection_(connection), statement_(connection.statement(sql)) {}

Statement::~Statement() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

Statement& Statement::bind(int64_t number) {
  check(sqlite3_bind_int64(statement_, ++bound_, number));
  return *this;
}

Statement& Statement::bind(std::string_view text) {
  check(sqlite3_bind_text(statement_, ++bound_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind_blob(std::string_view bytes) {
  check(sqlite3_bind_blob(statement_, ++bound_, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT));
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(statement_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) connection_.fail(rc, "a query failed on");
  return rc == SQLITE_ROW;
}

void Statement::run() {
  while (step()) {
  }
}

int64_t Statement::integer(int column) { return sqlite3_column_int64(statement_, column); }

std::string Statement::text(int column) {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return p == nullptr ? std::string() : std::string(p, sqlite3_column_bytes(statement_, column));
}

std::string Statement::blob(int column) {
  auto* p = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  return p == nullptr ? std::string() : std::string(p, sqlite3_column_bytes(statement_, column));
}

void Statement::check(int rc) {
  if (rc != SQLITE_OK) connection_.fail(rc, "cannot bind a parameter on");
}

Transaction::Transaction(Connection& connection, bool writing) : connection_(connection) { connection_.begin(writing); }

Transaction::~Transaction() {
  if (open_) connection_.rollback();
}

void Transaction::commit() {
  connection_.commit();
  open_ = false;
}

std::string Store::current_path(std::string& setting) const {
  try {
    setting = innkeep::root_setting();
    return innkeep::root_path() + "/" + format_.file;
  } catch (const std::system_error& e) {
    throw Error(ERROR_CANTOPEN, e.what());
  }
}

Connection& Store::connection() {
  std::string setting;
  try {
    setting = innkeep::root_setting();
  } catch (const std::system_error& e) {
    throw Error(ERROR_CANTOPEN, e.what());
  }
  // The same absolute setting names the same root: no need to find it on disk again.
  if (live_ && live_->pid() == process_id() && setting[0] == '/' && setting == setting_) return *live_;
  std::string path = current_path(setting);
  if (live_ && live_->pid() != process_id()) {
    // Inherited across fork: the parent still uses it, and closing it here would checkpoint
    // and remove the parent's write-ahead log. Keep it, never to be used, and open our own.
    static auto* inherited = new std::vector<Connection*>;
    inherited->push_back(live_.release());
  }
  if (live_ && !live_->still_at(path)) {
    if (live_->path() == path) identities().forget(live_->identity());
    live_.reset();
  }
  if (!live_) live_ = std::make_unique<Connection>(format_, path);
  setting_ = std::move(setting);
  return *live_;
}

Connection* Store::current() const { return live_ && live_->pid() == process_id() ? live_.get() : nullptr; }

void Store::reopen() {
  live_.reset();
  setting_.clear();
}

std::unique_ptr<Connection> Store::open_another() {
  std::string setting;
  return std::make_unique<Connection>(format_, current_path(setting));
}

}  // namespace innkeep::store
