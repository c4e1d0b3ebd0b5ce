/*
 * Builds VARIANTs from plain values, turns them into text for comparison, and ties their release
 * to a scope. The three builders return a bare VARIANT with no owner, so a result that holds a
 * BSTR goes to owned_variant or is cleared by the test. The text from describe lets a failed
 * comparison show both type and value. The object at the end stands in where code under test is
 * handed an interface pointer: the test reads its public counters afterwards to see whether
 * references balance and how often the default property was fetched.
 */
#pragma once
// Building, describing and owning VARIANTs in tests, and a reference-counted object whose
// references the tests can count.
#include <innkeep/dispatch.h>
#include <innkeep/variant.h>

#include <cstdio>
#include <string>

namespace innkeep::test {

// "I4:42", "BSTR:9/1/2000", "R8:0.33333333333333331": the type and the exact value, so that
// two variants compare equal exactly when their descriptions do.
inline std::string describe(const VARIANT& v) {
  char buffer[64];
  // Seventeen significant digits are enough to tell two different finite doubles apart. A float is
  // widened to double first, which loses nothing.
  auto real = [&](const char* name, double x) {
    std::snprintf(buffer, sizeof buffer, "%s:%.17g", name, x);
    return std::string(buffer);
  };
  switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    case VT_I1: return "I1:" + std::to_string(v.cVal);
    case VT_UI1: return "UI1:" + std::to_string(v.bVal);
    case VT_I2: return "I2:" + std::to_string(v.iVal);
    case VT_UI2: return "UI2:" + std::to_string(v.uiVal);
    case VT_I4: return "I4:" + std::to_string(v.lVal);
    case VT_UI4: return "UI4:" + std::to_string(v.ulVal);
    case VT_INT: return "INT:" + std::to_string(v.intVal);
    case VT_UINT: return "UINT:" + std::to_string(v.uintVal);
    case VT_I8: return "I8:" + std::to_string(v.llVal);
    case VT_UI8: return "UI8:" + std::to_string(v.ullVal);
    case VT_ERROR: return "ERROR:" + std::to_string(v.scode);
    case VT_BOOL: return "BOOL:" + std::to_string(v.boolVal);
    case VT_CY: return "CY:" + std::to_string(v.cyVal.int64);
    case VT_R4: return real("R4", v.fltVal);
    case VT_R8: return real("R8", v.dblVal);
    case VT_DATE: return real("DATE", v.date);
    // The 96-bit magnitude is printed as its high 32 and low 64 bits, so make_decimal(true, 0,
    // 12345, 2) reads "DEC:-0:12345/10^2". A sign byte that is neither 0 nor 0x80 shows as "?"
    // instead of passing for a plus.
    case VT_DECIMAL:
      std::snprintf(buffer, sizeof buffer, "DEC:%s%llu:%llu/10^%u",
                    v.decVal.sign == 0x80 ? "-"
                    : v.decVal.sign       ? "?"
                                          : "",
                    static_cast<unsigned long long>(v.decVal.Hi32), static_cast<unsigned long long>(v.decVal.Lo64),
                    static_cast<unsigned>(v.decVal.scale));
      return buffer;
    case VT_BSTR: {
      // SysStringLen gives 0 for a null BSTR, so without this line null and empty strings would
      // read the same.
      if (v.bstrVal == nullptr) return "BSTR:(null)";
      std::string text = "BSTR:";
      for (UINT i = 0; i < SysStringLen(v.bstrVal); ++i) {
        char16_t c = v.bstrVal[i];
        if (c >= 0x20 && c < 0x7F) {
          text += static_cast<char>(c);
        } else {
          std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
          text += buffer;
        }
      }
      return text;
    }
    // Types without a case give their number and nothing of the value: VT_ARRAY | VT_I4 reads "vt
    // 8195".
    default: std::snprintf(buffer, sizeof buffer, "vt %u", static_cast<unsigned>(v.vt)); return buffer;
  }
}

// A variant the test owns: cleared when it goes out of scope.
struct owned_variant {
  VARIANT v;
  owned_variant() { VariantInit(&v); }
  // Takes over the value bit for bit, without copying a BSTR or adding a reference, so the caller
  // must not clear the original as well.
  explicit owned_variant(const VARIANT& value) : v(value) {}
  // A copy would hold the same BSTR or interface pointer and release it a second time.
  owned_variant(const owned_variant&) = delete;
  owned_variant& operator=(const owned_variant&) = delete;
  ~owned_variant() { VariantClear(&v); }
};

// The length comes from the view, so embedded nuls survive and the text needs no terminator.
inline VARIANT make_text(std::u16string_view text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return v;
}

// The type tag also picks the member, and the value is cast to that member's type: make(VT_UI1,
// 300) stores 44. VT_BOOL stores the number as given, so VARIANT_TRUE has to be passed as -1, and
// VT_CY takes ten-thousandths, 15000 for 1.5. Other types keep the zeroed value.
template <class T>
VARIANT make(VARTYPE vt, T value) {
  VARIANT v{};
  v.vt = vt;
  switch (vt) {
    case VT_I1: v.cVal = static_cast<CHAR>(value); break;
    case VT_UI1: v.bVal = static_cast<BYTE>(value); break;
    case VT_I2: v.iVal = static_cast<SHORT>(value); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(value); break;
    case VT_I4: v.lVal = static_cast<LONG>(value); break;
    case VT_UI4: v.ulVal = static_cast<ULONG>(value); break;
    case VT_INT: v.intVal = static_cast<INT>(value); break;
    case VT_UINT: v.uintVal = static_cast<UINT>(value); break;
    case VT_I8: v.llVal = static_cast<LONGLONG>(value); break;
    case VT_UI8: v.ullVal = static_cast<ULONGLONG>(value); break;
    case VT_ERROR: v.scode = static_cast<SCODE>(value); break;
    case VT_BOOL: v.boolVal = static_cast<VARIANT_BOOL>(value); break;
    case VT_CY: v.cyVal.int64 = static_cast<int64_t>(value); break;
    case VT_R4: v.fltVal = static_cast<float>(value); break;
    case VT_R8: v.dblVal = static_cast<double>(value); break;
    case VT_DATE: v.date = static_cast<double>(value); break;
    default: break;
  }
  return v;
}

// A DECIMAL of magnitude hi * 2^64 + lo divided by 10^scale.
inline VARIANT make_decimal(bool negative, uint32_t hi, uint64_t lo, BYTE scale) {
  VARIANT v{};
  v.decVal.sign = negative ? 0x80 : 0;
  v.decVal.scale = scale;
  v.decVal.Hi32 = hi;
  v.decVal.Lo64 = lo;
  v.vt = VT_DECIMAL;  // after the fields: the DECIMAL's first word is vt
  return v;
}

// An object that counts its references and, when it answers IDispatch, serves `value` as its
// default property. The test keeps it on its stack and checks the count at the end.
class counted_object : public IDispatch {
 public:
  explicit counted_object(bool answers_dispatch = true) : answers_dispatch_(answers_dispatch) { VariantInit(&value); }
  ~counted_object() { VariantClear(&value); }

  VARIANT value;
  // Starts at 1 for the test's own hold, so balanced use brings it back to 1.
  ULONG references = 1;
  int value_reads = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || (answers_dispatch_ && riid == IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Reaching 0 deletes nothing, because the object belongs to the test's stack frame.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    // The flags must be exactly DISPATCH_PROPERTYGET: a request combined with DISPATCH_METHOD is
    // turned down and not counted.
    if (member != DISPID_VALUE || flags != DISPATCH_PROPERTYGET || params == nullptr || params->cArgs != 0)
      return DISP_E_MEMBERNOTFOUND;
    ++value_reads;
    // VariantCopy clears its destination first, so the caller must pass an initialised result.
    return VariantCopy(result, &value);
  }

 private:
  bool answers_dispatch_;
};

}  // namespace innkeep::test
