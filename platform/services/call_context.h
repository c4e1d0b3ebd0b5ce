#pragma once
// The context a configured object's calls run in, and the calling thread's stack of contexts: a
// call into a configured object enters its context for the call's length, so that
// GetObjectContext, and the activations the call makes, see it.
#include <innkeep/internal/catalog.h>

#include <atomic>
#include <memory>

namespace innkeep::services {

class Transaction;

struct Context {
  // Null outside any transaction.
  std::shared_ptr<Transaction> transaction;
  // A configured object's own; the context a transaction context makes its objects from is no
  // object's, and GetObjectContext does not answer it.
  bool configured = false;
  // The object began its transaction itself, and ends it when it deactivates.
  bool root = false;
  // The object's vote: done ends its work, consistent lets its transaction commit.
  std::atomic<bool> done{false};
  std::atomic<bool> consistent{true};
};

// The context a component's new object runs in, made from its creator's (null when the creator
// runs in none): the creator's transaction joined, a new one begun, or none, as the component's
// setting says.
std::shared_ptr<Context> context_for(catalog::TransactionSetting setting, const std::shared_ptr<Context>& creator);

// The innermost context the calling thread runs in, or null.
std::shared_ptr<Context> current_context();

// Enters `context` on the calling thread; every enter is undone by one leave, innermost first.
void enter_context(std::shared_ptr<Context> context);
void leave_context() noexcept;

// A context entered for a scope.
class ContextScope {
 public:
  explicit ContextScope(std::shared_ptr<Context> context) { enter_context(std::move(context)); }
  ~ContextScope() { leave_context(); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
};

}  // namespace innkeep::services
