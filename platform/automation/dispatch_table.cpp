#include "dispatch_table.h"

#include <innkeep/internal/dispatch_plan.h>

namespace innkeep::dispatch {

table::member::~member() {
  if (desc_) owner_->ReleaseFuncDesc(desc_);
}

table::table(ITypeInfo& owner) : owner_(owner) {}

table::~table() = default;

std::vector<table::member>* table::members() {
  loaded_.run(building_, [this] { load(); });
  return serves_ ? &members_ : nullptr;
}

// Reads what the walk in for_each_function reads of the type's own functions, in its order.
// A failure (std::bad_alloc) leaves nothing behind, and the next call tries again.
void table::load() {
  type_attributes attr;
  if (FAILED(attr.load(&owner_))) return;
  if (attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL)) return;
  std::vector<member> loaded(attr->cFuncs);
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    member& function = loaded[i];
    function.owner_ = &owner_;
    if (FAILED(owner_.GetFuncDesc(i, &function.desc_))) return;
    // Names that cannot be read leave none: such a member is never the one asked for.
    UINT capacity = static_cast<UINT>(function.desc_->cParams > 0 ? function.desc_->cParams : 0) + 1;
    function.names_.load(&owner_, function.desc_->memid, capacity);
  }
  members_ = std::move(loaded);
  serves_ = true;
}

const call_plan* table::plan(member& function) {
  function.planned_.run(building_, [&] {
    auto made = std::make_unique<call_plan>();
    if (SUCCEEDED(make_call_plan(&owner_, *function.desc_, *made))) function.plan_ = std::move(made);
  });
  return function.plan_.get();
}

table* table_of(ITypeInfo* info, ComPtr<IDispatchTableSource>& source) {
  if (FAILED(info->QueryInterface(IID_IDispatchTableSource, source.ReleaseAndGetVoidAddress())) || !source) {
    return nullptr;
  }
  return &source->dispatch_table();
}

}  // namespace innkeep::dispatch
