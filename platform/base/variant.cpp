// VARIANT lifetime: a variant owns its BSTR and holds one reference on its object; a
// by-reference variant owns nothing.
#include <innkeep/entry_guard.h>
#include <innkeep/variant.h>

#include "variant_type.h"

namespace {

bool owns_value(VARTYPE vt) { return vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN; }

// A copy of `source` that owns its own value; on failure `copy` is left empty.
HRESULT deep_copy(const VARIANT& source, VARIANT& copy) {
  copy = source;
  if (source.vt == VT_BSTR && source.bstrVal != nullptr) {
    copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source.bstrVal), SysStringByteLen(source.bstrVal));
    if (copy.bstrVal == nullptr) {
      VariantInit(&copy);
      return E_OUTOFMEMORY;
    }
  } else if ((source.vt == VT_DISPATCH || source.vt == VT_UNKNOWN) && source.punkVal != nullptr) {
    source.punkVal->AddRef();
  }
  return S_OK;
}

// Replaces `dest` with `value`, which it takes over; if dest cannot be cleared, value is freed
// instead and dest stays as it was.
HRESULT replace(VARIANTARG* dest, VARIANT& value) {
  HRESULT cleared = VariantClear(dest);
  if (FAILED(cleared)) {
    VariantClear(&value);
    return cleared;
  }
  *dest = value;
  return S_OK;
}

}  // namespace

void VariantInit(VARIANTARG* v) {
  if (v == nullptr) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
}

HRESULT VariantClear(VARIANTARG* v) {
  return innkeep::guarded([&]() -> HRESULT {
    if (v == nullptr) return E_INVALIDARG;
    if (!innkeep::variant_type::is_valid(v->vt)) return DISP_E_BADVARTYPE;
    if (owns_value(v->vt)) {
      if (v->vt == VT_BSTR)
        SysFreeString(v->bstrVal);
      else if (v->punkVal != nullptr)
        v->punkVal->Release();
    }
    v->vt = VT_EMPTY;
    return S_OK;
  });
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
  return innkeep::guarded([&]() -> HRESULT {
    if (dest == nullptr || src == nullptr) return E_INVALIDARG;
    if (!innkeep::variant_type::is_valid(src->vt)) return DISP_E_BADVARTYPE;
    if (dest == src) return S_OK;
    VARIANT copy;
    HRESULT hr = deep_copy(*src, copy);
    if (FAILED(hr)) return hr;
    return replace(dest, copy);
  });
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src) {
  return innkeep::guarded([&]() -> HRESULT {
    if (dest == nullptr || src == nullptr) return E_INVALIDARG;
    VARIANT view;
    HRESULT hr = innkeep::variant_type::dereference(*src, view);
    if (FAILED(hr)) return hr;
    VARIANT copy;
    hr = deep_copy(view, copy);
    if (FAILED(hr)) return hr;
    return replace(dest, copy);
  });
}
