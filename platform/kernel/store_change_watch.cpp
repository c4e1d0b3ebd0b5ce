#include <innkeep/internal/store_change_watch.h>

#include <sqlite3.h>

#include <atomic>

namespace innkeep::store {
namespace {

// The index is mapped in pages of 32 KiB; its header, written twice over, opens the first.
constexpr int kIndexPageBytes = 32768;
constexpr size_t kHeaderWords = std::tuple_size_v<ChangeMark>;

const volatile uint32_t* map_header(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr)
    return nullptr;
  void volatile* page = nullptr;
  // Maps what the connection has mapped already; never extends or creates the index.
  if (file->pMethods->xShmMap(file, 0, kIndexPageBytes, 0, &page) != SQLITE_OK) return nullptr;
  return static_cast<const volatile uint32_t*>(page);
}

}  // namespace

std::optional<ChangeMark> ChangeWatch::read(sqlite3* db) {
  if (header_ == nullptr) header_ = map_header(db);
  if (header_ == nullptr) return std::nullopt;
  // A writer writes the second copy, then the first: the two agree only once it is done.
  ChangeMark first, second;
  for (size_t i = 0; i < kHeaderWords; ++i) first[i] = header_[i];
  std::atomic_thread_fence(std::memory_order_acquire);
  for (size_t i = 0; i < kHeaderWords; ++i) second[i] = header_[kHeaderWords + i];
  if (first != second) return std::nullopt;
  return first;
}

}  // namespace innkeep::store
