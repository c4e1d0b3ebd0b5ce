#pragma once
// The registry's tables in root/registry.db: keys (id, parent, name, folded name, last write)
// and values (key, name, folded name, type, data). Names are UTF-8; string data is kept in
// its ANSI form (UTF-8 with its terminating NULs). Every call of the registry runs as one
// transaction here, so several processes may read and write at once. Reads are answered from
// what this process read before while no commit has happened since (registry_cache.h).
#include <innkeep/failure.h>
#include <innkeep/hresult.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace innkeep::registry {

using KeyId = int64_t;
// The fixed keys every registry starts with. HKEY_CLASSES_ROOT is HKLM\SOFTWARE\Classes
// itself, so the two paths reach the same rows.
constexpr KeyId kMachineKey = 1;
constexpr KeyId kSoftwareKey = 2;
constexpr KeyId kClassesKey = 3;

// A failure of a registry operation: the Win32 code the call returns, as the HRESULT it stands for.
class Error : public Failure {
 public:
  explicit Error(LONG code, const std::string& what = "registry error")
      : Failure(HRESULT_FROM_WIN32(static_cast<DWORD>(code)), what), win32_(code) {}
  LONG win32() const { return win32_; }

 private:
  LONG win32_;
};

struct Value {
  std::string name;
  DWORD type = 0;
  std::string data;
};

struct Subkey {
  KeyId id = 0;
  std::string name;
  uint64_t written = 0;  // last write, in 100 ns ticks since 1601 (a FILETIME)
};

class Connection;
class ReadCache;

// The operations of one transaction. Paths are lists of validated names.
class Transaction {
 public:
  // A reading transaction answers from `cache` where it can and begins in SQLite only at its
  // first question the cache cannot answer.
  Transaction(Connection& connection, ReadCache* cache, bool writing)
      : connection_(connection), cache_(cache), open_(writing) {}

  // Which registry file this is; handles remember it so that one opened on another root is
  // refused.
  uint64_t epoch() const;

  bool exists(KeyId key);
  // Throws ERROR_KEY_DELETED when the key is gone.
  void require(KeyId key);
  std::optional<KeyId> find(KeyId base, const std::vector<std::string>& path);
  // The key's name in its stored case.
  std::string name(KeyId key);
  // Finds or creates every key along the path; `created` tells whether the last one is new.
  KeyId create(KeyId base, const std::vector<std::string>& path, bool& created);
  bool has_subkeys(KeyId key);
  // Removes the key with everything below it, or with keep_key only what is below it and its
  // values. The fixed keys are never removed (ERROR_ACCESS_DENIED).
  void delete_tree(KeyId key, bool keep_key);

  std::optional<Value> value(KeyId key, std::string_view name);
  void set_value(KeyId key, std::string_view name, DWORD type, std::string_view data);
  bool delete_value(KeyId key, std::string_view name);

  // Subkeys in case-insensitive name order, values in the same order (the default value first).
  std::optional<Subkey> subkey_at(KeyId key, DWORD index);
  std::optional<Value> value_at(KeyId key, DWORD index);
  std::vector<Subkey> subkeys(KeyId key);
  std::vector<Value> values(KeyId key);

  // Whether a transaction is open in SQLite (one that read only from the cache never opened).
  bool open() const { return open_; }
  // From now on every question goes to SQLite.
  void forget_cache() { cache_ = nullptr; }

 private:
  friend class Query;
  // Before each statement: a reading transaction begins at its first.
  void enter();
  // After a statement's first step, once the transaction sees the file as it is: whether the
  // cache and the file still agree. When they may not, the cache is dropped, and when it has
  // answered already in this call, Stale is thrown so that the body runs again without it.
  void settle();
  // The cache's answer to a question (a member of ReadCache and its arguments), or null.
  template <class Field, class Question>
  auto recall(Field field, const Question& question);
  // Keeps what was read, when the transaction reads what the cache's mark stands for.
  template <class Field, class Question, class Answer>
  void remember(Field field, Question question, const Answer& answer);
  void touch(KeyId key);

  Connection& connection_;
  ReadCache* cache_;
  bool open_;
  bool settled_ = false;
  bool recalled_ = false;
};

// Thrown by a reading transaction whose cache turned out older than the file.
struct Stale {};

// Runs body as one transaction of this process's connection to the current root's registry
// (a store of store.h, opened again after the root changed or the process forked). A write
// transaction takes the write lock at its start, so concurrent writers wait for each other up
// to the busy timeout instead of failing halfway. A read body may run twice, the second time
// without the cache, so it only assigns what it finds. Throws Error.
void read(const std::function<void(Transaction&)>& body);
void write(const std::function<void(Transaction&)>& body);

// The calling thread's transaction (innkeep/registry_transaction.h), which read and write join
// while one is open: the outermost begins on a connection of its own, holding the write lock,
// an inner one is a savepoint in it. end_thread_transaction keeps or undoes the innermost; a
// failing commit rolls the whole back. Both throw Error, except when undoing, which cannot fail.
void begin_thread_transaction();
void end_thread_transaction(bool keep);

}  // namespace innkeep::registry
