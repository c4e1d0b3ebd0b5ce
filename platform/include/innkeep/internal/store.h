#pragma once
// The kit every SQLite store file in the root is built on (registry.db, catalog.db, queues.db):
// a file opened with WAL and a busy time-out and checked to be a store of its kind before
// anything is changed in it, prepared statements kept for the connection's life, transactions,
// and one connection per process that is opened again when the process forks or its root
// changes. Statements are literals with parameters; nothing is ever pasted into SQL.
#include <innkeep/failure.h>
#include <innkeep/types.h>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace innkeep::store {

// What makes a file a store of one kind.
struct Format {
  const char* file;    // its name in the root
  const char* noun;    // what messages call it ("registry")
  int application_id;  // marks the file as one of ours
  int version;         // the schema's version, kept as the file's user_version
  const char* schema;  // what a new file is given
};

// A failure of a store, carrying the Win32 code that describes it; its HRESULT is that code's.
class PLATFORM_API Error : public Failure {
 public:
  Error(LONG code, const std::string& what);
  LONG win32() const noexcept { return win32_; }

 private:
  LONG win32_;
};

// One open store file.
class PLATFORM_API Connection {
 public:
  // Opens (or creates) the file at `path` and checks that it is a store of `format`'s kind; a
  // file of another kind or version is refused with ERROR_BADDB and left as it was.
  Connection(const Format& format, std::string path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& path() const { return path_; }
  // Which file this is: every connection of this process to one file has the same number, and
  // a file put in another's place gets a new one.
  uint64_t identity() const { return identity_; }
  // Unique to this connection within the process, for state a user keeps beside it.
  uint64_t serial() const { return serial_; }
  pid_t pid() const { return pid_; }
  // Whether the file is in WAL mode (a file on a system without shared memory may not be).
  bool logged() const { return logged_; }
  // Whether the file at `path` is still the one this connection has open.
  bool still_at(const std::string& path) const;
  sqlite3* handle() const { return db_; }

  // Kept for the connection's life: `sql` must be a literal (its address is the cache's key).
  sqlite3_stmt* statement(const char* sql);
  void exec(const char* sql);
  // A write transaction takes the write lock at its start, so concurrent writers wait for each
  // other up to the busy time-out instead of failing halfway.
  void begin(bool writing);
  void commit();
  // Best effort: a failed rollback leaves nothing more to undo.
  void rollback();
  // Savepoints nest inside a transaction.
  void savepoint(const char* name);
  void release(const char* name);
  void rollback_to(const char* name);

  int64_t last_insert() const;
  int changes() const;
  [[noreturn]] void fail(int rc, const char* doing) const;

 private:
  // A statement of the kit's own, stepped to its end.
  void control(const char* sql);
  int pragma(const char* sql);
  void prepare_schema(const Format& format);
  void close();

  std::string path_;
  const char* noun_;
  std::pair<dev_t, ino_t> file_{};
  uint64_t identity_ = 0;
  uint64_t serial_;
  pid_t pid_;
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
  bool logged_ = false;
};

// One use of a cached statement: binds in order, steps, and resets it when done.
class PLATFORM_API Statement {
 public:
  Statement(Connection& connection, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int64_t number);
  Statement& bind(std::string_view text);
  // A zero-length blob still binds as a blob, never as NULL.
  Statement& bind_blob(std::string_view bytes);

  // True while there is a row.
  bool step();
  void run();

  int64_t integer(int column);
  std::string text(int column);
  std::string blob(int column);

 private:
  void check(int rc);
  Connection& connection_;
  sqlite3_stmt* statement_;
  int bound_ = 0;
};

// A transaction on one connection: rolled back when it ends without commit().
class PLATFORM_API Transaction {
 public:
  Transaction(Connection& connection, bool writing);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& connection_;
  bool open_ = true;
};

// This process's connection to one kind of store in the current root. Used under lock().
class PLATFORM_API Store {
 public:
  explicit Store(const Format& format) : format_(format) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  // The connection to the current root's file, opened on first use and again after the process
  // forked, the root changed or the file was put in another's place. Throws Error.
  Connection& connection();
  // The connection last used, without a look at the root: null before the first use, after
  // reopen() and in a child forked since.
  Connection* current() const;
  // Closes the connection, so that the next use opens the file again (once a damaged file has
  // been mended, say).
  void reopen();
  // A connection of its own to the current root's file, for a caller that keeps a transaction
  // open while others use the shared one. Throws Error.
  std::unique_ptr<Connection> open_another();

  const Format& format() const { return format_; }

 private:
  // The current root's file; `setting` becomes the root as the environment names it.
  std::string current_path(std::string& setting) const;

  Format format_;
  std::mutex mutex_;
  std::unique_ptr<Connection> live_;
  std::string setting_;  // the root setting the live connection's path was last found from
};

// This process's id without a system call per use: a child learns its own at fork.
PLATFORM_API pid_t process_id();

}  // namespace innkeep::store
