#include "queue_store.h"

#include <innkeep/hresult.h>
#include <innkeep/internal/store.h>

#include <functional>

namespace innkeep::services {
namespace {

// A transaction is a row from the first moment something depends on it (an abort vote, a
// message it governs) and in any case once it has ended. A message recorded in a transaction
// names it in `governed_by` and stays 'recorded' until the end: a commit makes it 'ready' and
// an abort deletes it, in the store transaction that writes the outcome. '' governs nothing.
constexpr const char* kSchema = R"sql(
CREATE TABLE transactions(
  id TEXT PRIMARY KEY,
  state TEXT NOT NULL CHECK(state IN ('active', 'committed', 'aborted')),
  doomed INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE messages(
  id INTEGER PRIMARY KEY,
  computer TEXT NOT NULL,
  application TEXT NOT NULL,
  label TEXT NOT NULL,
  body BLOB NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('recorded', 'ready')),
  governed_by TEXT NOT NULL);
CREATE INDEX messages_of_queue ON messages(computer, application, state, id);
CREATE INDEX messages_of_transaction ON messages(governed_by) WHERE governed_by != '';
)sql";

// "INKQ" marks the file as an innkeep queue store; version 2 added the messages.
constexpr store::Format kFormat{"queues.db", "queue store", 0x494E4B51, 2, kSchema};

class SqliteQueueStore final : public QueueStore {
 public:
  int64_t put(const QueueAddress& queue, const std::string& label, std::span<const uint8_t> body,
              const GUID* transaction) override {
    int64_t id = 0;
    in_transaction([&](store::Connection& c) {
      std::string governor;
      if (transaction) {
        governor = guid_to_string(*transaction);
        store::Statement(
            c, "INSERT INTO transactions(id, state, doomed) VALUES(?, 'active', 0) ON CONFLICT(id) DO NOTHING")
            .bind(governor)
            .run();
        store::Statement state(c, "SELECT state FROM transactions WHERE id = ?");
        state.bind(governor);
        if (state.step() && state.text(0) != "active")
          throw Failure(XACT_E_NOTRANSACTION, "a message recorded in transaction " + governor + ", which has ended");
      }
      store::Statement(c,
                       "INSERT INTO messages(computer, application, label, body, state, governed_by) "
                       "VALUES(?, ?, ?, ?, ?, ?)")
          .bind(queue.computer)
          .bind(guid_to_string(queue.application))
          .bind(label)
          .bind_blob({reinterpret_cast<const char*>(body.data()), body.size()})
          .bind(transaction ? "recorded" : "ready")
          .bind(governor)
          .run();
      id = c.last_insert();
    });
    return id;
  }

  std::vector<StoredMessage> deliverable(const QueueAddress& queue) override {
    std::vector<StoredMessage> found;
    in_transaction(
        [&](store::Connection& c) {
          store::Statement rows(c,
                                "SELECT id, label, body FROM messages "
                                "WHERE computer = ? AND application = ? AND state = 'ready' ORDER BY id");
          rows.bind(queue.computer).bind(guid_to_string(queue.application));
          while (rows.step()) {
            std::string body = rows.blob(2);
            found.push_back({rows.integer(0), rows.text(1), std::vector<uint8_t>(body.begin(), body.end())});
          }
        },
        false);
    return found;
  }

  void doom(const GUID& transaction) override {
    in_transaction([&](store::Connection& c) {
      store::Statement(c,
                       "INSERT INTO transactions(id, state, doomed) VALUES(?, 'active', 1) "
                       "ON CONFLICT(id) DO UPDATE SET doomed = 1 WHERE state = 'active'")
          .bind(guid_to_string(transaction))
          .run();
    });
  }

  HRESULT end(const GUID& transaction, bool committing, bool disagreed) override {
    HRESULT result = S_OK;
    in_transaction([&](store::Connection& c) {
      const std::string id = guid_to_string(transaction);
      store::Statement row(c, "SELECT state, doomed FROM transactions WHERE id = ?");
      row.bind(id);
      bool doomed = disagreed;
      if (row.step()) {
        // Ended by another process that held it (nothing does that yet, but the row says so).
        if (row.text(0) != "active") {
          result = XACT_E_NOTRANSACTION;
          return;
        }
        doomed = doomed || row.integer(1) != 0;
      }
      bool commits = committing && !doomed;
      store::Statement(c,
                       "INSERT INTO transactions(id, state, doomed) VALUES(?, ?, ?) "
                       "ON CONFLICT(id) DO UPDATE SET state = excluded.state, doomed = excluded.doomed")
          .bind(id)
          .bind(commits ? "committed" : "aborted")
          .bind(int64_t{doomed})
          .run();
      if (commits)
        store::Statement(c, "UPDATE messages SET state = 'ready', governed_by = '' WHERE governed_by = ?")
            .bind(id)
            .run();
      else
        store::Statement(c, "DELETE FROM messages WHERE governed_by = ?").bind(id).run();
      if (committing && !commits) result = CONTEXT_E_ABORTED;
    });
    return result;
  }

 private:
  // Runs `work` inside one transaction of the file, committed when `work` returns and rolled
  // back when it throws. A writing transaction holds the write lock from its start.
  void in_transaction(const std::function<void(store::Connection&)>& work, bool writing = true) {
    auto guard = file_.lock();
    store::Transaction transaction(file_.connection(), writing);
    work(file_.connection());
    transaction.commit();
  }

  store::Store file_{kFormat};
};

}  // namespace

QueueStore& queue_store() {
  static auto* kept = new SqliteQueueStore();  // used by whatever runs during static destruction
  return *kept;
}

}  // namespace innkeep::services
