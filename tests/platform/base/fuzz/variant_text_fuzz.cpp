// Text to every variant type, from fuzz bytes read as UTF-16LE code units (lone surrogates and
// NULs included). A scalar conversion may fail, but only with the conversion errors, and whatever
// succeeds must write itself back as text that reads as the same value and writes the same text
// again. The integer types agree with each other: a decimal text fits each one exactly when its
// value lies in that type's range. Text never becomes an object, and the types no conversion
// has are refused as such.
#include <innkeep/date.h>
#include <innkeep/variant.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The property record types, then the other numeric types a record tag may name.
constexpr VARTYPE kTargets[] = {VT_I1,   VT_UI1, VT_I2, VT_BOOL, VT_UI2,   VT_I4,   VT_R4, VT_ERROR, VT_UI4,    VT_INT,
                                VT_UINT, VT_R8,  VT_CY, VT_DATE, VT_EMPTY, VT_NULL, VT_I8, VT_UI8,   VT_DECIMAL};
constexpr VARTYPE kObjectTargets[] = {VT_DISPATCH, VT_UNKNOWN};
constexpr VARTYPE kInvalidTargets[] = {VT_VARIANT, 15, VT_RECORD, VT_ARRAY | VT_I4, VT_BYREF | VT_BSTR, 0x7FFF};

struct integer_range {
  VARTYPE vt;
  long double low, high;
};
constexpr integer_range kIntegers[] = {
    {VT_I1, -128.0L, 127.0L},
    {VT_UI1, 0, 255.0L},
    {VT_I2, -32768.0L, 32767.0L},
    {VT_UI2, 0, 65535.0L},
    {VT_I4, -2147483648.0L, 2147483647.0L},
    {VT_INT, -2147483648.0L, 2147483647.0L},
    {VT_ERROR, -2147483648.0L, 2147483647.0L},
    {VT_UI4, 0, 4294967295.0L},
    {VT_UINT, 0, 4294967295.0L},
};

void require(bool condition) {
  if (!condition) std::abort();
}

bool is_conversion_failure(HRESULT hr) { return hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW; }

bool same_value(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_I1:
    case VT_UI1: return a.bVal == b.bVal;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return a.uiVal == b.uiVal;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR: return a.ulVal == b.ulVal;
    case VT_I8:
    case VT_UI8:
    case VT_CY: return a.ullVal == b.ullVal;
    default: return true;  // reals and dates are written rounded, decimals without trailing zeros
  }
}

VARIANT text_variant(const std::u16string& text) {
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return source;
}

// The value of any integer variant, exact in a long double's 64-bit mantissa.
long double integer_of(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4:
    case VT_ERROR: return v.lVal;
    case VT_INT: return v.intVal;
    case VT_UI4: return v.ulVal;
    case VT_UINT: return v.uintVal;
    case VT_I8: return static_cast<long double>(v.llVal);
    case VT_UI8: return static_cast<long double>(v.ullVal);
    default: std::abort();
  }
}

bool same_text(const VARIANT& a, const VARIANT& b) {
  return SysStringLen(a.bstrVal) == SysStringLen(b.bstrVal) &&
         std::memcmp(a.bstrVal, b.bstrVal, SysStringByteLen(a.bstrVal)) == 0;
}

void check_target(const std::u16string& text, VARTYPE vt) {
  VARIANT source = text_variant(text);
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
    if (vt == VT_BOOL) {
      // Written as a word, a boolean reads back as itself.
      VARIANT word, again;
      VariantInit(&word);
      VariantInit(&again);
      require(VariantChangeType(&word, &value, VARIANT_ALPHABOOL, VT_BSTR) == S_OK);
      require(VariantChangeType(&again, &word, 0, VT_BOOL) == S_OK && again.boolVal == value.boolVal);
      VariantClear(&word);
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

// Text as text is a copy; text is no object; the types without conversions are refused and the
// destination stays as it was.
void check_other_targets(const std::u16string& text) {
  VARIANT source = text_variant(text);
  VARIANT copy;
  VariantInit(&copy);
  require(VariantChangeType(&copy, &source, 0, VT_BSTR) == S_OK);
  require(copy.vt == VT_BSTR && copy.bstrVal != source.bstrVal && same_text(copy, source));
  VariantClear(&copy);
  for (VARTYPE vt : kObjectTargets) {
    VARIANT object;
    VariantInit(&object);
    require(VariantChangeType(&object, &source, 0, vt) == DISP_E_TYPEMISMATCH && object.vt == VT_EMPTY);
  }
  for (VARTYPE vt : kInvalidTargets) {
    require(VariantChangeType(&source, &source, 0, vt) == DISP_E_BADVARTYPE);
    require(source.vt == VT_BSTR);
  }
  VariantClear(&source);
}

// A decimal text (no "&H"/"&O" pattern, whose meaning depends on the width) rounds to one
// integer: VT_I8 or VT_UI8 holds it unless it is too large for both, and each narrower type
// holds it exactly when it lies in that type's range.
void check_integer_agreement(const std::u16string& text) {
  if (text.find(u'&') != std::u16string::npos) return;
  VARIANT source = text_variant(text);
  VARIANT wide;
  VariantInit(&wide);
  HRESULT hr = VariantChangeType(&wide, &source, 0, VT_I8);
  if (hr == DISP_E_OVERFLOW) {
    HRESULT unsigned_hr = VariantChangeType(&wide, &source, 0, VT_UI8);
    if (SUCCEEDED(unsigned_hr)) hr = unsigned_hr;
  }
  for (const integer_range& range : kIntegers) {
    VARIANT narrow;
    VariantInit(&narrow);
    HRESULT narrow_hr = VariantChangeType(&narrow, &source, 0, range.vt);
    if (FAILED(hr)) {
      require(narrow_hr == hr);
    } else {
      long double value = integer_of(wide);
      bool inside = value >= range.low && value <= range.high;
      require(inside ? narrow_hr == S_OK && integer_of(narrow) == value : narrow_hr == DISP_E_OVERFLOW);
    }
  }
  VariantClear(&source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  for (VARTYPE vt : kTargets) check_target(text, vt);
  check_other_targets(text);
  check_integer_agreement(text);
  if (auto date = innkeep::date_from_text(text)) require(innkeep::is_valid_date(*date));
  return 0;
}
