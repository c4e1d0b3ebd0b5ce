#pragma once
// Walking the members of an interface's type information, as dispatch needs it: the
// descriptions are borrowed from the type information and handed back when done.
#include <innkeep/com_ptr.h>
#include <innkeep/standard_dispatch.h>
#include <innkeep/typeinfo.h>

#include <functional>
#include <utility>
#include <vector>

namespace innkeep::dispatch {

// A TYPEATTR on loan from its type information.
class type_attributes {
 public:
  type_attributes() = default;
  type_attributes(const type_attributes&) = delete;
  type_attributes& operator=(const type_attributes&) = delete;
  ~type_attributes() {
    if (attr_) info_->ReleaseTypeAttr(attr_);
  }
  HRESULT load(ITypeInfo* info) {
    info_ = info;
    return info->GetTypeAttr(&attr_);
  }
  const TYPEATTR* operator->() const { return attr_; }

 private:
  ITypeInfo* info_ = nullptr;
  TYPEATTR* attr_ = nullptr;
};

// A FUNCDESC on loan from its type information, which it keeps alive while it holds it.
class function_description {
 public:
  function_description() = default;
  function_description(const function_description&) = delete;
  function_description& operator=(const function_description&) = delete;
  function_description(function_description&& other) noexcept
      : info_(std::exchange(other.info_, nullptr)), desc_(std::exchange(other.desc_, nullptr)) {}
  function_description& operator=(function_description&& other) noexcept {
    std::swap(info_, other.info_);
    std::swap(desc_, other.desc_);
    return *this;
  }
  ~function_description() {
    if (desc_) info_->ReleaseFuncDesc(desc_);
    if (info_) info_->Release();
  }
  HRESULT load(ITypeInfo* info, UINT index) {
    info->AddRef();
    info_ = info;
    return info->GetFuncDesc(index, &desc_);
  }
  const FUNCDESC* operator->() const { return desc_; }
  const FUNCDESC& operator*() const { return *desc_; }
  explicit operator bool() const { return desc_ != nullptr; }
  ITypeInfo* owner() const { return info_; }

 private:
  ITypeInfo* info_ = nullptr;
  FUNCDESC* desc_ = nullptr;
};

// The names GetNames reports for one member: its own, then its parameters'.
class member_names {
 public:
  member_names() = default;
  member_names(const member_names&) = delete;
  member_names& operator=(const member_names&) = delete;
  ~member_names() {
    for (BSTR name : names_) SysFreeString(name);
  }
  HRESULT load(ITypeInfo* info, MEMBERID member, UINT capacity) {
    names_.assign(capacity, nullptr);
    UINT count = 0;
    HRESULT hr = info->GetNames(member, names_.data(), capacity, &count);
    if (FAILED(hr)) return hr;
    count_ = count < capacity ? count : capacity;
    return S_OK;
  }
  UINT count() const { return count_; }
  BSTR operator[](UINT i) const { return names_[i]; }

 private:
  std::vector<BSTR> names_;
  UINT count_ = 0;
};

// Whether the DISPATCH_* `flags` of a call ask for a function of kind `kind`.
inline bool kind_requested(INVOKEKIND kind, WORD flags) {
  switch (kind) {
    case INVOKE_FUNC: return flags & DISPATCH_METHOD;
    case INVOKE_PROPERTYGET: return flags & DISPATCH_PROPERTYGET;
    case INVOKE_PROPERTYPUT: return flags & DISPATCH_PROPERTYPUT;
    case INVOKE_PROPERTYPUTREF: return flags & DISPATCH_PROPERTYPUTREF;
  }
  return false;
}

// The vtable interface that `info` describes: for the dispatch side of a dual interface, its
// interface side; otherwise `info` itself. The result holds its own reference.
HRESULT vtable_type(ITypeInfo* info, ComPtr<ITypeInfo>& result);

// Calls `visit` for each function of the interface and of the interfaces it derives from,
// nearest first, until `visit` answers false. Fails only when the descriptions cannot be read.
HRESULT for_each_function(ITypeInfo* info, const std::function<bool(function_description&)>& visit);

}  // namespace innkeep::dispatch
