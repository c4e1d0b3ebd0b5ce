// TransactionContextEx: a built-in class whose objects each begin one transaction; what they make
// is made as from a creator working in it, so an installed component whose setting is required or
// supported joins it. Commit or Abort ends it, and the context with it.
#include <innkeep/activation.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/com_object.h>
#include <innkeep/entry_guard.h>
#include <innkeep/transaction_context.h>

#include <new>

#include "call_context.h"
#include "transaction.h"

namespace innkeep::services {
namespace {

class TransactionContext final : public ComObject<ITransactionContextEx> {
 public:
  TransactionContext() { creator_->transaction = Transaction::begin(); }
  // A transaction its context let go of unended would stay undecided, and what it governs with
  // it: it aborts.
  ~TransactionContext() override {
    guarded([&] { return creator_->transaction->abort(); });
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(REFCLSID clsid, REFIID riid, void** object) override {
    return guarded([&]() -> HRESULT {
      if (object == nullptr) return E_POINTER;
      *object = nullptr;
      ContextScope scope(creator_);
      return CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, riid, object);
    });
  }
  HRESULT STDMETHODCALLTYPE Commit() override {
    return guarded([&] { return creator_->transaction->commit(); });
  }
  HRESULT STDMETHODCALLTYPE Abort() override {
    return guarded([&] { return creator_->transaction->abort(); });
  }

 private:
  // No object's context: GetObjectContext does not answer it.
  std::shared_ptr<Context> creator_ = std::make_shared<Context>();
};

HRESULT create(REFIID riid, void** object) {
  return guarded([&]() -> HRESULT {
    auto* made = new (std::nothrow) TransactionContext;
    if (made == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = made->QueryInterface(riid, object);
    made->Release();
    return hr;
  });
}

const bool added = add_builtin_class({&CLSID_TransactionContextEx, "TransactionContextEx", "Both", &create});

}  // namespace
}  // namespace innkeep::services
