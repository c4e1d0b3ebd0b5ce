#include "configured_object.h"

#include <innkeep/entry_guard.h>

#include <new>

#include "application_host.h"
#include "component_pool.h"
#include "transaction.h"

namespace innkeep::services {

HRESULT ConfiguredObject::wrap(Activated activated, REFIID iid, void** object) {
  auto* made = new (std::nothrow) ConfiguredObject(std::move(activated));
  if (made == nullptr) {
    // Not deactivated: the object was never handed out, and goes as it came.
    return E_OUTOFMEMORY;
  }
  HRESULT hr = made->query(iid, object);
  made->release();
  return hr;
}

ConfiguredObject::ConfiguredObject(Activated activated) : activated_(std::move(activated)) { activity_began(); }

ConfiguredObject::~ConfiguredObject() { activity_ended(); }

HRESULT ConfiguredObject::query(REFIID iid, void** object) {
  return guarded([&]() -> HRESULT {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    std::lock_guard guard(lock_);
    for (const std::unique_ptr<Kept>& kept : interceptors_) {
      if (kept->iid != iid) continue;
      *object = &kept->interceptor;
      add_ref();
      return S_OK;
    }
    ComPtr<IUnknown> inner;
    if (HRESULT hr = activated_.object->QueryInterface(iid, inner.ReleaseAndGetVoidAddress()); FAILED(hr)) return hr;
    // IUnknown is one interceptor whatever pointer the object answers it with: the identity.
    interceptors_.push_back(std::make_unique<Kept>(Kept{iid, Interceptor{interceptor_vtable(), inner.Detach(), this}}));
    *object = &interceptors_.back()->interceptor;
    add_ref();
    return S_OK;
  });
}

ULONG ConfiguredObject::release() {
  ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    deactivate();
    delete this;
  }
  return left;
}

void ConfiguredObject::deactivate() noexcept {
  // Whatever fails here has nobody to tell: the object is gone either way, and a transaction
  // whose vote could not be written cannot commit, since its commit reads the same store.
  guarded([&] {
    bool pooled = false;
    {
      ContextScope scope(activated_.context);
      if (activated_.control) {
        activated_.control->Deactivate();
        pooled = activated_.poolable && activated_.control->CanBePooled();
      }
    }
    for (const std::unique_ptr<Kept>& kept : interceptors_) kept->interceptor.inner->Release();
    interceptors_.clear();
    activated_.control.Reset();
    if (pooled)
      give_pooled(activated_.clsid, std::move(activated_.object), activated_.pool_maximum);
    else
      activated_.object.Reset();
    const std::shared_ptr<Context>& context = activated_.context;
    if (!context->transaction) return S_OK;
    if (context->root)
      context->transaction->commit();  // aborts when doomed or when the object disagrees
    else if (!context->consistent)
      context->transaction->doom();
    return S_OK;
  });
}

}  // namespace innkeep::services
