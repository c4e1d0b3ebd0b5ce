#pragma once
// Whether any connection to a store file has committed since a moment, seen without a lock or a
// system call: SQLite rewrites the header of the write-ahead log's index, a shared-memory page
// every connection to the file maps, at every commit, and a reader of the file sees the commit
// only once both copies of that header are written. What a process read under one mark stays
// true while the mark stays the same.
#include <innkeep/types.h>

#include <array>
#include <cstdint>
#include <optional>

struct sqlite3;

namespace innkeep::store {

// One consistent reading of the index header.
using ChangeMark = std::array<uint32_t, 12>;

// The index header of one connection, mapped once the connection has used the log.
class PLATFORM_API ChangeWatch {
 public:
  // The header as it is now; nothing while the index is not mapped yet or a writer is halfway
  // through rewriting it.
  std::optional<ChangeMark> read(sqlite3* db);

 private:
  const volatile uint32_t* header_ = nullptr;
};

}  // namespace innkeep::store
