#pragma once
// The queue store's file, root/queues.db, on the store kit: the transactions that govern queued
// calls, and the calls themselves once queuing arrives, so that a transaction's outcome and the
// fate of its calls are written in one SQLite transaction.
#include <innkeep/internal/store.h>

#include <functional>

namespace innkeep::services {

// Runs `work` inside one transaction of the queue store, committed when `work` returns and
// rolled back when it throws. A writing transaction holds the write lock from its start.
void in_queue_transaction(bool writing, const std::function<void(store::Connection&)>& work);

}  // namespace innkeep::services
