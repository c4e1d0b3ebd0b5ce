#pragma once
// A registry transaction of the calling thread (the platform's own facility, not a call of the
// original system). While one is open, every Reg* call the thread makes joins it, whichever
// module makes the call; it ends committed or rolled back as a whole, and until it commits no
// other thread or process sees any of it. A registration run inside one either completes or
// leaves the registry as it was.
//
// Transactions nest: one begun inside another commits into it, and one that ends without
// commit undoes only what was done since it began. A Reg* call that fails inside a transaction
// undoes its own part and leaves the rest open. The write lock is held from the beginning to the
// end of the outermost, so other writers wait for it up to the registry's busy time-out: keep
// transactions short, and do not wait in one for another thread that writes the registry. A
// transaction belongs to the thread and the process that began it.
#include "types.h"

namespace innkeep {

class PLATFORM_API RegistryTransaction {
 public:
  RegistryTransaction();
  // Rolls back unless committed.
  ~RegistryTransaction();
  RegistryTransaction(const RegistryTransaction&) = delete;
  RegistryTransaction& operator=(const RegistryTransaction&) = delete;

  // ERROR_SUCCESS, or why the transaction could not begin (its Reg* calls then fail too).
  LONG status() const { return status_; }
  // Keeps what was done: for the outermost, in the registry; for an inner one, in the one
  // around it. ERROR_SUCCESS, or why nothing was kept (everything is rolled back then).
  LONG commit();

 private:
  LONG status_;
  bool ended_;
};

}  // namespace innkeep
