#include "queue_store.h"

namespace innkeep::services {
namespace {

// A transaction is a row from the first moment something depends on it (an abort vote, and the
// queued calls it will govern) and in any case once it has ended. The queued calls' tables refer
// to it by its identity, so a commit or abort decides them in the same SQLite transaction.
constexpr const char* kSchema = R"sql(
CREATE TABLE transactions(
  id TEXT PRIMARY KEY,
  state TEXT NOT NULL CHECK(state IN ('active', 'committed', 'aborted')),
  doomed INTEGER NOT NULL) WITHOUT ROWID;
)sql";

// "INKQ" marks the file as an innkeep queue store.
constexpr store::Format kFormat{"queues.db", "queue store", 0x494E4B51, 1, kSchema};

store::Store& queue_store() {
  static auto* kept = new store::Store(kFormat);  // used by whatever runs during static destruction
  return *kept;
}

}  // namespace

void in_queue_transaction(bool writing, const std::function<void(store::Connection&)>& work) {
  store::Store& file = queue_store();
  auto guard = file.lock();
  store::Transaction transaction(file.connection(), writing);
  work(file.connection());
  transaction.commit();
}

}  // namespace innkeep::services
