// Writing values as en-US text.
#include <innkeep/date.h>

#include <cmath>
#include <string>

#include "variant_coerce.h"
#include "variant_decimal.h"
#include "variant_number.h"

namespace innkeep::variant_coerce {

// Builds the text as ASCII, then widens it into a new BSTR that the caller owns through `result`.
// result.vt is set after the allocation succeeds, so a failure leaves the type as it was. A
// VT_BSTR source has no case here and is a type mismatch.
HRESULT to_text(const VARIANT& source, USHORT flags, VARIANT& result) {
  std::string text;
  switch (source.vt) {
    // Leaves the text empty, so the result is an empty string, not a failure.
    case VT_EMPTY: break;
    case VT_I1: text = std::to_string(source.cVal); break;
    case VT_UI1: text = std::to_string(source.bVal); break;
    case VT_I2: text = std::to_string(source.iVal); break;
    case VT_UI2: text = std::to_string(source.uiVal); break;
    case VT_I4: text = std::to_string(source.lVal); break;
    case VT_UI4: text = std::to_string(source.ulVal); break;
    case VT_INT: text = std::to_string(source.intVal); break;
    case VT_UINT: text = std::to_string(source.uintVal); break;
    case VT_I8: text = std::to_string(source.llVal); break;
    case VT_UI8: text = std::to_string(source.ullVal); break;
    case VT_ERROR: text = std::to_string(source.scode); break;
    case VT_BOOL:
      // Without a boolean flag the value is written as the 16-bit integer it is.
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
        text = source.boolVal != 0 ? "True" : "False";
      else
        text = std::to_string(source.boolVal);
      break;
    case VT_R4:
      if (!std::isfinite(source.fltVal)) return DISP_E_OVERFLOW;
      // Seven digits suit a float: 0.1f widened to double is about 0.10000000149, and the shorter
      // limit writes it as 0.1.
      text = variant_number::real_to_text(source.fltVal, 7);
      break;
    case VT_R8:
      if (!std::isfinite(source.dblVal)) return DISP_E_OVERFLOW;
      text = variant_number::real_to_text(source.dblVal, 15);
      break;
    case VT_CY: text = variant_number::currency_to_text(source.cyVal.int64); break;
    case VT_DATE: {
      auto date = date_to_text(source.date);
      if (!date) return DISP_E_OVERFLOW;
      text.assign(date->begin(), date->end());  // ASCII
      break;
    }
    case VT_DECIMAL:
      if (!variant_decimal::is_valid(source.decVal)) return E_INVALIDARG;
      text = variant_decimal::to_text(source.decVal);
      break;
    default: return DISP_E_TYPEMISMATCH;  // VT_NULL
  }
  // Copying char by char into UTF-16 units is right for ASCII alone; a new case that yields UTF-8
  // would need a real conversion.
  std::u16string wide(text.begin(), text.end());
  // An empty text still allocates a string of length zero, so null here means out of memory.
  result.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (result.bstrVal == nullptr) return E_OUTOFMEMORY;
  result.vt = VT_BSTR;
  return S_OK;
}

}  // namespace innkeep::variant_coerce
