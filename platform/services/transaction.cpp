#include "transaction.h"

#include <innkeep/failure.h>
#include <innkeep/hresult.h>

#include <sys/random.h>

#include <cstring>

#include "call_context.h"
#include "queue_store.h"

namespace innkeep::services {
namespace {

// Identities from the system's generator: transactions of every process share the one table.
GUID random_identity() {
  GUID made{};
  auto* bytes = reinterpret_cast<uint8_t*>(&made);
  size_t filled = 0;
  while (filled < sizeof made) {
    ssize_t got = getrandom(bytes + filled, sizeof made - filled, 0);
    if (got < 0 && errno != EINTR) throw Failure(E_FAIL, std::string("no random identity: ") + std::strerror(errno));
    if (got > 0) filled += static_cast<size_t>(got);
  }
  made.Data3 = static_cast<uint16_t>((made.Data3 & 0x0FFF) | 0x4000);  // version 4, variant 1
  made.Data4[0] = static_cast<uint8_t>((made.Data4[0] & 0x3F) | 0x80);
  return made;
}

}  // namespace

std::shared_ptr<Transaction> Transaction::begin() {
  return std::shared_ptr<Transaction>(new Transaction(random_identity()));
}

std::shared_ptr<Transaction> Transaction::joined(const GUID& id) {
  return std::shared_ptr<Transaction>(new Transaction(id));
}

void Transaction::add_member(const std::shared_ptr<Context>& member) {
  std::lock_guard guard(lock_);
  std::erase_if(members_, [](const std::weak_ptr<Context>& kept) { return kept.expired(); });
  members_.push_back(member);
}

void Transaction::doom() { queue_store().doom(id_); }

HRESULT Transaction::commit() { return end(true); }

HRESULT Transaction::abort() { return end(false); }

HRESULT Transaction::end(bool committing) {
  std::lock_guard guard(lock_);
  if (ended_) return XACT_E_NOTRANSACTION;
  // A member that is still here and has not agreed (DisableCommit, or SetAbort while it lives)
  // keeps the transaction from committing.
  bool disagreed = false;
  for (const std::weak_ptr<Context>& kept : members_)
    if (auto member = kept.lock(); member && !member->consistent.load()) disagreed = true;
  HRESULT result = queue_store().end(id_, committing, disagreed);
  ended_ = true;
  return result;
}

}  // namespace innkeep::services
