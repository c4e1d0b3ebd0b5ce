/*
 * Joins a sent call to the object its caller waits on or cancels it through. attach_completion
 * looks the given ISynchronize up among the live completions: one found there takes the call, so
 * that Wait, Cancel and TestCancel act on it, and any other is only referenced and signalled. The
 * end of a call reaches waiters through a flag shared between the completion and the call's end
 * hook.
 */
#include "call_completion.h"

#include <innkeep/entry_guard.h>

#include <atomic>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "waitable_flag.h"

namespace innkeep {
namespace com {
namespace {

// ISynchronize and ICancelMethodCalls of one call object, whose IUnknown they share; the inner
// IUnknown is the call object's to hold.
class CallCompletion final : public IUnknown {
 public:
  // The set holds the address of sync_, the same pointer QueryInterface gives out for
  // ISynchronize, so a caller's pointer can be recognized without calling through it.
  explicit CallCompletion(IUnknown* outer) : sync_(*this), cancel_(*this), outer_(outer) { live().insert(&sync_); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown)
      *object = static_cast<IUnknown*>(this);
    else if (riid == IID_ISynchronize)
      *object = static_cast<ISynchronize*>(&sync_);
    else if (riid == IID_ICancelMethodCalls)
      *object = static_cast<ICancelMethodCalls*>(&cancel_);
    else
      return E_NOINTERFACE;
    // Counts through the interface being returned: IUnknown raises this object's own count, the
    // other two raise the outer object's.
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  // The platform's completion behind `sync`, if it is one; `found` runs while it cannot go.
  template <class Found>
  static bool with_completion(ISynchronize* sync, Found&& found) {
    // The destructor needs this lock to remove its entry, so it cannot get past that while `found`
    // runs. For the same reason `found` must not release the last reference to a completion. The
    // cast below is valid only because the set holds nothing but Sync addresses.
    std::lock_guard lock(live_mutex());
    if (live().count(sync) == 0) return false;
    found(static_cast<Sync*>(sync)->owner);
    return true;
  }

  void attach(const std::shared_ptr<SentCall>& sent) {
    std::shared_ptr<SentCall> before;
    {
      std::lock_guard lock(mutex_);
      // Only the swap happens under the lock; the old call is cancelled after it is released.
      before = std::exchange(call_, sent);
    }
    if (before) before->cancel();  // a call object makes one call at a time
    // Both calls share the flag, so it is cleared after the old call is cancelled and before the
    // new call's hook is added. Clearing any later could wipe out the new call's end and leave a
    // waiter stuck.
    signalled_->clear();
    // The hook holds the flag, not the completion, so a call may end after the completion is gone.
    sent->on_end([flag = signalled_] { flag->set(); });
  }

 private:
  // An interface of the completion whose IUnknown is the outer object's.
  template <class Interface>
  struct Delegating : Interface {
    explicit Delegating(CallCompletion& made_owner) : owner(made_owner) {}
    CallCompletion& owner;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
      return owner.outer_->QueryInterface(riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner.outer_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner.outer_->Release(); }
  };
  struct Sync final : Delegating<ISynchronize> {
    using Delegating::Delegating;
    HRESULT STDMETHODCALLTYPE Wait(DWORD, DWORD milliseconds) override {
      // A timeout leaves the call running, and the caller may wait again.
      return guarded([&] { return owner.signalled_->wait(milliseconds) ? S_OK : RPC_S_CALLPENDING; });
    }
    HRESULT STDMETHODCALLTYPE Signal() override {
      owner.signalled_->set();
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
      owner.signalled_->clear();
      return S_OK;
    }
  };
  struct Canceller final : Delegating<ICancelMethodCalls> {
    using Delegating::Delegating;
    HRESULT STDMETHODCALLTYPE Cancel(ULONG) override {
      // A copy taken under the lock keeps the call alive even if attach replaces it meanwhile.
      std::shared_ptr<SentCall> call = owner.call();
      return call && call->cancel() ? S_OK : RPC_E_CALL_COMPLETE;
    }
    HRESULT STDMETHODCALLTYPE TestCancel() override {
      std::shared_ptr<SentCall> call = owner.call();
      if (!call) return RPC_E_CALL_COMPLETE;
      switch (call->state()) {
        case SentCall::State::pending: return RPC_S_CALLPENDING;
        case SentCall::State::cancelled: return RPC_E_CALL_CANCELED;
        case SentCall::State::answered: break;
      }
      return RPC_E_CALL_COMPLETE;
    }
  };

  ~CallCompletion() {
    {
      // The entry goes before any member is destroyed, so attach_completion cannot find a
      // half-destroyed completion.
      std::lock_guard lock(live_mutex());
      live().erase(&sync_);
    }
    // Nobody can collect the call now: its reply, when it comes, is dropped.
    if (call_) call_->cancel();
  }

  std::shared_ptr<SentCall> call() {
    std::lock_guard lock(mutex_);
    return call_;
  }

  static std::mutex& live_mutex() {
    static std::mutex* instance = new std::mutex;  // never destroyed: completions may go at exit
    return *instance;
  }
  static std::unordered_set<ISynchronize*>& live() {
    static auto* instance = new std::unordered_set<ISynchronize*>;
    return *instance;
  }

  Sync sync_;
  Canceller cancel_;
  // Not counted: the outer object holds this one, and a reference back would keep both alive for
  // good.
  IUnknown* const outer_;
  std::atomic<ULONG> references_{1};
  const std::shared_ptr<WaitableFlag> signalled_ = std::make_shared<WaitableFlag>();
  std::mutex mutex_;
  std::shared_ptr<SentCall> call_;
};

}  // namespace

void attach_completion(ISynchronize* sync, const std::shared_ptr<SentCall>& sent) {
  if (CallCompletion::with_completion(sync, [&](CallCompletion& completion) { completion.attach(sent); })) return;
  // Keeps the caller's object alive until the call ends; the hook releases it after signalling.
  sync->AddRef();
  sent->on_end([sync] {
    sync->Signal();
    sync->Release();
  });
}

}  // namespace com

HRESULT create_call_completion(IUnknown* outer, IUnknown** inner) {
  return guarded([&]() -> HRESULT {
    if (inner == nullptr) return E_POINTER;
    *inner = nullptr;
    if (outer == nullptr) return E_INVALIDARG;
    *inner = new com::CallCompletion(outer);
    return S_OK;
  });
}

}  // namespace innkeep
