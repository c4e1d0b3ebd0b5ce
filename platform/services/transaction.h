#pragma once
// A transaction of the services: an identity that the contexts of its objects share, and its row
// in the queue store, which an abort vote (from any process) dooms and its end decides.
#include <innkeep/guid.h>

#include <memory>
#include <mutex>
#include <vector>

namespace innkeep::services {

struct Context;

class Transaction {
 public:
  // A new transaction. Nothing is written yet: its row appears with the first thing that
  // depends on it, so a transaction that nothing dooms costs one store write, its end.
  static std::shared_ptr<Transaction> begin();

  // A transaction begun elsewhere (another process's) that objects here work in; only its
  // beginner ends it.
  static std::shared_ptr<Transaction> joined(const GUID& id);

  const GUID& id() const { return id_; }
  // A configured object working in the transaction in this process; its vote counts at commit.
  void add_member(const std::shared_ptr<Context>& member);
  // Marks the row doomed: the transaction can only abort from now on.
  void doom();
  // Commits, or aborts a doomed transaction (or one whose member here still disagrees) and
  // answers CONTEXT_E_ABORTED; XACT_E_NOTRANSACTION once it has ended.
  HRESULT commit();
  // Aborts; XACT_E_NOTRANSACTION once it has ended.
  HRESULT abort();

 private:
  explicit Transaction(const GUID& id) : id_(id) {}
  // Ends the row as committed (unless doomed) or aborted, in one store transaction.
  HRESULT end(bool committing);

  GUID id_;
  std::mutex lock_;
  bool ended_ = false;
  std::vector<std::weak_ptr<Context>> members_;
};

}  // namespace innkeep::services
