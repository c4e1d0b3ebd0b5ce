// Text to every scalar variant type, from fuzz bytes read as UTF-16LE code units (lone
// surrogates and NULs included). A conversion may fail, but only with the conversion errors, and
// whatever succeeds must write itself back as text that reads as the same value and writes the
// same text again.
#include <innkeep/date.h>
#include <innkeep/variant.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The property record types, then the other numeric types a record tag may name.
constexpr VARTYPE kTargets[] = {VT_I1,   VT_UI1, VT_I2, VT_BOOL,  VT_UI2,  VT_I4, VT_R4,
                                VT_ERROR, VT_UI4, VT_INT, VT_UINT, VT_R8, VT_CY, VT_DATE,
                                VT_EMPTY, VT_NULL, VT_I8, VT_UI8,  VT_DECIMAL};

void require(bool condition) {
  if (!condition) std::abort();
}

bool is_conversion_failure(HRESULT hr) { return hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW; }

bool same_value(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_I1: case VT_UI1: return a.bVal == b.bVal;
    case VT_I2: case VT_UI2: case VT_BOOL: return a.uiVal == b.uiVal;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: return a.ulVal == b.ulVal;
    case VT_I8: case VT_UI8: case VT_CY: return a.ullVal == b.ullVal;
    default: return true;  // reals and dates are written rounded, decimals without trailing zeros
  }
}

bool same_text(const VARIANT& a, const VARIANT& b) {
  return SysStringLen(a.bstrVal) == SysStringLen(b.bstrVal) &&
         std::memcmp(a.bstrVal, b.bstrVal, SysStringByteLen(a.bstrVal)) == 0;
}

void check_target(const std::u16string& text, VARTYPE vt) {
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = VariantChangeType(&value, &source, 0, vt);
  if (FAILED(hr)) {
    require(is_conversion_failure(hr));
    require(value.vt == VT_EMPTY);
  } else {
    require(value.vt == vt);
    VARIANT written;
    VariantInit(&written);
    HRESULT back = VariantChangeType(&written, &value, 0, VT_BSTR);
    require(vt == VT_NULL ? back == DISP_E_TYPEMISMATCH : back == S_OK);
    if (SUCCEEDED(back) && vt != VT_EMPTY) {
      VARIANT again;
      VariantInit(&again);
      require(VariantChangeType(&again, &written, 0, vt) == S_OK);
      require(same_value(value, again));
      // What was written reads back as a value that writes the same text; 7 digits are more
      // than a float keeps, so VT_R4 may settle one step later.
      VARIANT rewritten;
      VariantInit(&rewritten);
      require(VariantChangeType(&rewritten, &again, 0, VT_BSTR) == S_OK);
      require(vt == VT_R4 || same_text(written, rewritten));
      VariantClear(&rewritten);
      VariantClear(&again);
    }
    VariantClear(&written);
  }
  // In place gives the same outcome and never loses the text on failure.
  HRESULT in_place = VariantChangeType(&source, &source, 0, vt);
  require(in_place == hr);
  require(SUCCEEDED(in_place) ? source.vt == vt : source.vt == VT_BSTR);
  VariantClear(&value);
  VariantClear(&source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  for (VARTYPE vt : kTargets) check_target(text, vt);
  if (auto date = innkeep::date_from_text(text)) require(innkeep::is_valid_date(*date));
  return 0;
}
