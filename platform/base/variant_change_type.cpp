// VariantChangeType: by-reference sources are followed, objects stand for their value property,
// and plain values go to the scalar and text conversions. The result is built aside and only
// replaces the destination once it is complete, so a failure leaves the destination as it was.
#include <innkeep/dispatch.h>
#include <innkeep/entry_guard.h>
#include <innkeep/variant.h>

#include "variant_coerce.h"
#include "variant_type.h"

namespace {

HRESULT to_object(const VARIANT& source, VARTYPE target, VARIANT& result) {
  if (source.vt != VT_DISPATCH && source.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
  void* object = nullptr;
  if (source.punkVal != nullptr &&
      FAILED(source.punkVal->QueryInterface(target == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &object)))
    return DISP_E_TYPEMISMATCH;
  result.byref = object;  // the interface pointer QueryInterface gave, for either type
  result.vt = target;
  return S_OK;
}

HRESULT change_type(const VARIANT& source, LCID lcid, USHORT flags, VARTYPE target, VARIANT& result);

// An object stands for the value of its default property (DISPID_VALUE).
HRESULT from_value_property(const VARIANT& source, LCID lcid, USHORT flags, VARTYPE target, VARIANT& result) {
  if ((flags & VARIANT_NOVALUEPROP) || source.punkVal == nullptr) return DISP_E_TYPEMISMATCH;
  IDispatch* dispatch = nullptr;
  if (FAILED(source.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
    return DISP_E_TYPEMISMATCH;
  VARIANT value;
  VariantInit(&value);
  DISPPARAMS no_arguments{nullptr, nullptr, 0, 0};
  HRESULT hr =
      dispatch->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &no_arguments, &value, nullptr, nullptr);
  dispatch->Release();
  if (FAILED(hr)) return hr;
  VARIANT view;
  hr = innkeep::variant_type::dereference(value, view);
  if (SUCCEEDED(hr)) hr = change_type(view, lcid, flags | VARIANT_NOVALUEPROP, target, result);
  VariantClear(&value);
  return hr;
}

bool is_valid_target(VARTYPE vt) { return vt <= VT_DECIMAL ? vt != VT_VARIANT : (vt >= VT_I1 && vt <= VT_UINT); }

// `source` is a plain (not by-reference) variant of a valid type.
HRESULT change_type(const VARIANT& source, LCID lcid, USHORT flags, VARTYPE target, VARIANT& result) {
  if (!is_valid_target(target)) return DISP_E_BADVARTYPE;
  if (source.vt == target) return VariantCopy(&result, &source);
  switch (target) {
    case VT_EMPTY: return S_OK;
    case VT_NULL:
      if (source.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
      result.vt = VT_NULL;
      return S_OK;
    case VT_DISPATCH:
    case VT_UNKNOWN: return to_object(source, target, result);
    default: break;
  }
  if (source.vt == VT_DISPATCH || source.vt == VT_UNKNOWN)
    return from_value_property(source, lcid, flags, target, result);
  return target == VT_BSTR ? innkeep::variant_coerce::to_text(source, flags, result)
                           : innkeep::variant_coerce::to_scalar(source, target, result);
}

}  // namespace

HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, USHORT flags, VARTYPE vt) {
  return innkeep::guarded([&]() -> HRESULT {
    if (dest == nullptr || src == nullptr) return E_INVALIDARG;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr;
    if (vt == src->vt) {
      hr = VariantCopy(&result, src);
    } else {
      VARIANT view;
      hr = innkeep::variant_type::dereference(*src, view);
      if (SUCCEEDED(hr)) hr = change_type(view, lcid, flags, vt, result);
    }
    if (FAILED(hr)) return hr;
    HRESULT cleared = VariantClear(dest);
    if (FAILED(cleared)) {
      VariantClear(&result);
      return cleared;
    }
    *dest = result;
    return S_OK;
  });
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
  return innkeep::guarded([&]() -> HRESULT { return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, flags, vt); });
}
