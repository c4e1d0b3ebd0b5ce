#pragma once
// The functions of one type as dispatch reads them, taken from its type information once and
// kept beside it. The platform's own type information never changes once loaded, so DispInvoke
// and DispGetIDsOfNames look members up here instead of walking and copying the descriptions
// on every call. They find the table through IDispatchTableSource, which only the platform's
// own type information answers; any other ITypeInfo (a test's, another component's) is walked.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "dispatch_members.h"

namespace innkeep::dispatch {

struct call_plan;

// Runs its work once, in whichever thread comes first while the others wait; work that throws
// is tried again by the next caller. Once done it costs one acquire load, where std::call_once
// sets thread-local state on every call.
class once {
 public:
  template <class Work>
  void run(std::mutex& lock, Work work) {
    if (done_.load(std::memory_order_acquire)) return;
    std::lock_guard guard(lock);
    if (done_.load(std::memory_order_relaxed)) return;
    work();
    done_.store(true, std::memory_order_release);
  }

 private:
  std::atomic<bool> done_{false};
};

class table {
 public:
  // One function of the type, with what GetNames reports for it.
  class member {
   public:
    member() = default;
    member(const member&) = delete;
    member& operator=(const member&) = delete;
    ~member();
    const FUNCDESC& desc() const { return *desc_; }
    const member_names& names() const { return names_; }

   private:
    friend class table;
    ITypeInfo* owner_ = nullptr;
    FUNCDESC* desc_ = nullptr;
    member_names names_;
    once planned_;
    std::unique_ptr<call_plan> plan_;
  };

  // Reads nothing yet. `owner` keeps the table and is not counted: the table goes with it.
  explicit table(ITypeInfo& owner);
  table(const table&) = delete;
  table& operator=(const table&) = delete;
  ~table();

  // The type's own functions in declaration order, read on first use. Null when dispatch
  // through the type does not call them (the dispatch side of a dual interface calls through
  // its interface side) or they cannot be read: the caller walks the type instead.
  std::vector<member>* members();

  // How `function` is called, worked out on its first call. Null when that fails: the caller
  // walks the type, which reports the failure, each time, as its cause (a library that could
  // not be loaded) may pass.
  const call_plan* plan(member& function);

 private:
  void load();

  ITypeInfo& owner_;
  std::mutex building_;  // loading the members and making their plans
  once loaded_;
  bool serves_ = false;
  std::vector<member> members_;
};

INNKEEP_GUID(IID_IDispatchTableSource, 0x00960cff, 0xeb48, 0x4774, 0x8a, 0x77, 0xd3, 0x21, 0x73, 0x55, 0x83, 0xbb);

// Private to the platform: answered by its own type information objects.
struct IDispatchTableSource : IUnknown {
  virtual table& STDMETHODCALLTYPE dispatch_table() = 0;
};

}  // namespace innkeep::dispatch

INNKEEP_INTERFACE_ID(innkeep::dispatch::IDispatchTableSource, innkeep::dispatch::IID_IDispatchTableSource);

namespace innkeep::dispatch {

// The table of `info` if it is the platform's own type information, else null; `source` holds
// a reference for as long as the caller uses the table.
table* table_of(ITypeInfo* info, ComPtr<IDispatchTableSource>& source);

}  // namespace innkeep::dispatch
