#include "dispatch_members.h"

namespace innkeep::dispatch {
namespace {

// Interfaces derive a few levels deep; the bound ends a cycle in a damaged library.
constexpr int max_base_depth = 16;

HRESULT walk(ITypeInfo* info, const std::function<bool(function_description&)>& visit, int depth) {
  type_attributes attr;
  if (HRESULT hr = attr.load(info); FAILED(hr)) return hr;
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    function_description desc;
    if (HRESULT hr = desc.load(info, i); FAILED(hr)) return hr;
    if (!visit(desc)) return S_OK;
  }
  if (attr->typekind != TKIND_INTERFACE || attr->cImplTypes == 0 || depth >= max_base_depth) return S_OK;
  // A base that cannot be resolved (IUnknown and IDispatch live in the standard library) only
  // ends the walk: its members are never reached through Invoke.
  HREFTYPE base_ref;
  ComPtr<ITypeInfo> base;
  if (FAILED(info->GetRefTypeOfImplType(0, &base_ref)) || FAILED(info->GetRefTypeInfo(base_ref, &base))) {
    return S_OK;
  }
  return walk(base.Get(), visit, depth + 1);
}

}  // namespace

HRESULT vtable_type(ITypeInfo* info, ComPtr<ITypeInfo>& result) {
  type_attributes attr;
  if (HRESULT hr = attr.load(info); FAILED(hr)) return hr;
  if (attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL)) {
    HREFTYPE interface_ref;
    ComPtr<ITypeInfo> interface_side;
    if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &interface_ref)) &&
        SUCCEEDED(info->GetRefTypeInfo(interface_ref, &interface_side))) {
      result = std::move(interface_side);
      return S_OK;
    }
  }
  result = ComPtr<ITypeInfo>(info);
  return S_OK;
}

HRESULT for_each_function(ITypeInfo* info, const std::function<bool(function_description&)>& visit) {
  return walk(info, visit, 0);
}

}  // namespace innkeep::dispatch
