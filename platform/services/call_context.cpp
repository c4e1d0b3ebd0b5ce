/*
 * Makes the context for a new object from its transaction setting and its creator's context, and
 * keeps a separate stack of entered contexts for each thread, whose top is the current one.
 */
#include "call_context.h"

#include <vector>

#include "transaction.h"

namespace innkeep::services {
namespace {

thread_local std::vector<std::shared_ptr<Context>> entered;

}  // namespace

std::shared_ptr<Context> context_for(catalog::TransactionSetting setting, const std::shared_ptr<Context>& creator) {
  using catalog::TransactionSetting;
  auto made = std::make_shared<Context>();
  made->configured = true;
  std::shared_ptr<Transaction> creators = creator ? creator->transaction : nullptr;
  switch (setting) {
    case TransactionSetting::not_supported: break;
    case TransactionSetting::supported: made->transaction = creators; break;
    case TransactionSetting::required:
      made->transaction = creators;
      // Only an object that begins the transaction becomes its root; one that joins its creator's
      // does not.
      if (!creators) made->transaction = Transaction::begin(), made->root = true;
      break;
    case TransactionSetting::requires_new:
      made->transaction = Transaction::begin();
      made->root = true;
      break;
  }
  // Joined and newly begun transactions alike learn of their new member here.
  if (made->transaction) made->transaction->add_member(made);
  return made;
}

std::shared_ptr<Context> current_context() { return entered.empty() ? nullptr : entered.back(); }

void enter_context(std::shared_ptr<Context> context) { entered.push_back(std::move(context)); }

// Needs an earlier enter on the same thread, as popping an empty vector is undefined.
void leave_context() noexcept { entered.pop_back(); }

}  // namespace innkeep::services
