#pragma once
// The queue store: the transactions that govern queued calls, and the queued messages, kept
// together so that a transaction's end decides the fate of its messages in one store
// transaction. A queue is one application's on one computer; a message for another computer
// waits in that computer's queue here until a listener there takes it. The embedded store is
// SQLite in root/queues.db; a store shared by several computers implements the same interface.
#include <innkeep/guid.h>
#include <innkeep/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace innkeep::services {

struct QueueAddress {
  std::string computer;  // as the computer names itself
  GUID application{};
};

struct StoredMessage {
  int64_t id = 0;
  std::string label;
  std::vector<uint8_t> body;
};

class PLATFORM_API QueueStore {
 public:
  virtual ~QueueStore() = default;

  // Records a message for `queue`. With no transaction (null) it is deliverable at once; in one,
  // it becomes deliverable as that transaction commits and is gone when it aborts.
  // XACT_E_NOTRANSACTION (Failure) when that transaction has ended.
  virtual int64_t put(const QueueAddress& queue, const std::string& label, std::span<const uint8_t> body,
                      const GUID* transaction) = 0;
  // The messages of `queue` that may be delivered, oldest first.
  virtual std::vector<StoredMessage> deliverable(const QueueAddress& queue) = 0;

  // Marks the transaction doomed: it can only abort from now on.
  virtual void doom(const GUID& transaction) = 0;
  // Ends the transaction, committed unless `committing` is false, `disagreed` (a member here
  // withholds its consent) or it was doomed, and decides its messages with it: S_OK,
  // CONTEXT_E_ABORTED for a commit that aborted, XACT_E_NOTRANSACTION once it has ended.
  virtual HRESULT end(const GUID& transaction, bool committing, bool disagreed) = 0;
};

// The embedded store of this process's root.
PLATFORM_API QueueStore& queue_store();

}  // namespace innkeep::services
