// IObjectContext: a configured object's view of its own context, answered by GetObjectContext
// while one of its calls runs on the thread.
#include <innkeep/activation.h>
#include <innkeep/com_object.h>
#include <innkeep/entry_guard.h>
#include <innkeep/object_context.h>

#include <new>

#include "call_context.h"
#include "transaction.h"

namespace innkeep::services {
namespace {

class ObjectContext final : public ComObject<IObjectContext> {
 public:
  explicit ObjectContext(std::shared_ptr<Context> context) : context_(std::move(context)) {}

  // The new object's creator is this context, wherever the call comes from.
  HRESULT STDMETHODCALLTYPE CreateInstance(REFCLSID clsid, REFIID riid, void** object) override {
    return guarded([&]() -> HRESULT {
      ContextScope scope(context_);
      return CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, riid, object);
    });
  }
  HRESULT STDMETHODCALLTYPE SetComplete() override { return vote(true, true); }
  HRESULT STDMETHODCALLTYPE SetAbort() override { return vote(true, false); }
  HRESULT STDMETHODCALLTYPE EnableCommit() override { return vote(false, true); }
  HRESULT STDMETHODCALLTYPE DisableCommit() override { return vote(false, false); }
  BOOL STDMETHODCALLTYPE IsInTransaction() override { return context_->transaction ? TRUE : FALSE; }
  // No roles are configured: without security every caller is in every role.
  BOOL STDMETHODCALLTYPE IsSecurityEnabled() override { return FALSE; }
  HRESULT STDMETHODCALLTYPE IsCallerInRole(BSTR, BOOL* in_role) override {
    if (in_role == nullptr) return E_POINTER;
    *in_role = TRUE;
    return S_OK;
  }

 private:
  // The vote counts when the object deactivates, or at its transaction's commit while it lives.
  HRESULT vote(bool done, bool consistent) {
    context_->consistent = consistent;
    if (done) context_->done = true;
    return S_OK;
  }

  std::shared_ptr<Context> context_;
};

}  // namespace
}  // namespace innkeep::services

HRESULT GetObjectContext(IObjectContext** context) {
  return innkeep::guarded([&]() -> HRESULT {
    if (context == nullptr) return E_POINTER;
    *context = nullptr;
    std::shared_ptr<innkeep::services::Context> current = innkeep::services::current_context();
    if (!current || !current->configured) return CONTEXT_E_NOCONTEXT;
    auto* made = new (std::nothrow) innkeep::services::ObjectContext(std::move(current));
    if (made == nullptr) return E_OUTOFMEMORY;
    *context = made;
    return S_OK;
  });
}
