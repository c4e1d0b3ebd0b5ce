// Reducing a source to a number (an exact integer, a double, a currency amount or the exact
// digits of a text or a DECIMAL) and fitting that number to the target type, with
// DISP_E_OVERFLOW past the target's range.
#include <innkeep/date.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "variant_coerce.h"
#include "variant_decimal.h"
#include "variant_number.h"

namespace innkeep::variant_coerce {
namespace {

using variant_number::text_number;
using variant_number::whole;

// One source value in the form that loses nothing. `what` says which of the four members below
// holds it, and the others keep their defaults, so a reader must switch on `what` first. Integers
// stay as sign and magnitude because no single 64-bit type covers both VT_I8 and VT_UI8.
struct number {
  enum class kind { integer, real, currency, exact } what;  // exact: digits of a text or DECIMAL
  whole integer{};
  double real = 0;
  int64_t currency = 0;
  text_number exact{};
};

number from_signed(int64_t v) {
  number n{number::kind::integer};
  // The negation is done in unsigned arithmetic because -v overflows for the smallest int64_t;
  // here that value gives the magnitude 2^63.
  n.integer = {v < 0, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v)};
  return n;
}

number from_unsigned(uint64_t v) {
  number n{number::kind::integer};
  n.integer = {false, v};
  return n;
}

number from_real(double v) {
  number n{number::kind::real};
  n.real = v;
  return n;
}

// A null BSTR reads as the empty text, which is not a number, so a numeric target then gets
// DISP_E_TYPEMISMATCH.
std::u16string_view text_of(BSTR text) {
  if (text == nullptr) return {};
  std::u16string_view all(text, SysStringLen(text));
  return all.substr(0, all.find(u'\0'));  // the platform's text ends at its first NUL
}

// `word` must be lower-case ASCII letters: the 0x20 bit folds the text's capitals before
// comparing, so " TRUE " matches "true". Blanks inside the text are not skipped.
bool equals_word(std::u16string_view text, std::string_view word) {
  size_t first = text.find_first_not_of(u" \t\r\n");
  if (first == std::u16string_view::npos) return false;
  text = text.substr(first, text.find_last_not_of(u" \t\r\n") - first + 1);
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (text[i] > 0x7F || (text[i] | 0x20) != word[i]) return false;
  return true;
}

// The number in a text source. Dates are read as dates and "True"/"False" count for booleans.
HRESULT read_text(BSTR text, VARTYPE target, number& n) {
  std::u16string_view view = text_of(text);
  if (target == VT_DATE) {
    auto date = date_from_text(view);
    if (!date) return DISP_E_TYPEMISMATCH;
    n = from_real(*date);
    return S_OK;
  }
  // Other text falls through to the number reader even for VT_BOOL, so "2" becomes true by being
  // nonzero and "yes" is a type mismatch.
  if (target == VT_BOOL && (equals_word(view, "true") || equals_word(view, "false"))) {
    n = from_signed(equals_word(view, "true") ? -1 : 0);
    return S_OK;
  }
  auto parsed = variant_number::read_number(view);
  if (!parsed) return DISP_E_TYPEMISMATCH;
  n = number{number::kind::exact};
  n.exact = *parsed;
  return S_OK;
}

// `target` matters to text alone, where it decides between a date, a boolean word and a number. A
// source type without a case, a VT_BYREF one included, is a type mismatch, so references must be
// resolved before this point.
HRESULT read_number(const VARIANT& v, VARTYPE target, number& n) {
  switch (v.vt) {
    case VT_EMPTY: n = from_signed(0); return S_OK;
    case VT_I1: n = from_signed(v.cVal); return S_OK;
    case VT_UI1: n = from_unsigned(v.bVal); return S_OK;
    case VT_I2: n = from_signed(v.iVal); return S_OK;
    case VT_UI2: n = from_unsigned(v.uiVal); return S_OK;
    case VT_I4: n = from_signed(v.lVal); return S_OK;
    case VT_UI4: n = from_unsigned(v.ulVal); return S_OK;
    case VT_INT: n = from_signed(v.intVal); return S_OK;
    case VT_UINT: n = from_unsigned(v.uintVal); return S_OK;
    case VT_I8: n = from_signed(v.llVal); return S_OK;
    case VT_UI8: n = from_unsigned(v.ullVal); return S_OK;
    case VT_ERROR: n = from_signed(v.scode); return S_OK;
    // VARIANT_TRUE is -1, so a true value converted to VT_I4 becomes -1, not 1.
    case VT_BOOL: n = from_signed(v.boolVal); return S_OK;
    case VT_R4: n = from_real(v.fltVal); return S_OK;
    case VT_R8: n = from_real(v.dblVal); return S_OK;
    case VT_DATE: n = from_real(v.date); return S_OK;
    case VT_CY:
      n = number{number::kind::currency};
      n.currency = v.cyVal.int64;
      return S_OK;
    case VT_DECIMAL:
      if (!variant_decimal::is_valid(v.decVal)) return E_INVALIDARG;
      n = number{number::kind::exact};
      n.exact = variant_decimal::to_number(v.decVal);
      return S_OK;
    case VT_BSTR: return read_text(v.bstrVal, target, n);
    default: return DISP_E_TYPEMISMATCH;  // VT_NULL has no number
  }
}

struct integer_type {
  int bits;
  bool is_signed;
};

// False sends to_scalar on to its own switch. VT_BOOL is left out on purpose: it is decided by
// nonzero, not by rounding and a range check.
bool integer_type_of(VARTYPE vt, integer_type& t) {
  switch (vt) {
    case VT_I1: t = {8, true}; return true;
    case VT_UI1: t = {8, false}; return true;
    case VT_I2: t = {16, true}; return true;
    case VT_UI2: t = {16, false}; return true;
    case VT_I4:
    case VT_INT:
    case VT_ERROR: t = {32, true}; return true;
    case VT_UI4:
    case VT_UINT: t = {32, false}; return true;
    case VT_I8: t = {64, true}; return true;
    case VT_UI8: t = {64, false}; return true;
    default: return false;
  }
}

bool fits(const whole& w, integer_type t) {
  // 64 bits are handled apart because shifting a 64-bit value by 64 is undefined.
  uint64_t positive_limit = t.bits == 64 ? (t.is_signed ? std::numeric_limits<int64_t>::max() : ~0ull)
                                         : (t.is_signed ? (1ull << (t.bits - 1)) - 1 : (1ull << t.bits) - 1);
  if (!w.negative) return w.magnitude <= positive_limit;
  // Two's complement reaches one further below zero: for VT_I1 the limit is 127, yet magnitude 128
  // passes as -128. An unsigned type takes a negative sign with magnitude zero, which is what
  // currency -0.4 leaves after rounding.
  return t.is_signed ? w.magnitude <= positive_limit + 1 : w.magnitude == 0;
}

// A "&H"/"&O" pattern as an integer of the target's width: "&HFFFF" is -1 as VT_I2.
HRESULT radix_whole(const text_number& text, integer_type t, whole& w) {
  // Bits above the target's width are an overflow, not cut off: "&H1FFFF" as VT_I2 leaves 1 after
  // the shift by 16. The width test comes first because a shift by 64 is undefined.
  if (text.too_wide || (t.bits < 64 && text.bits >> t.bits != 0)) return DISP_E_OVERFLOW;
  uint64_t sign_bit = 1ull << (t.bits - 1);
  if (t.is_signed && (text.bits & sign_bit) != 0) {
    uint64_t span_mask = t.bits == 64 ? ~0ull : (1ull << t.bits) - 1;
    // Turns the pattern into a magnitude by two's complement, cut to the target's width: 0xFFFF
    // gives 1, so -1, and 0x8000 gives 32768, so -32768, which fits() still accepts.
    w = {true, ((~text.bits) + 1) & span_mask};
  } else {
    w = {false, text.bits};
  }
  return S_OK;
}

// Rounds half to even but does not check the target's range: the caller must run fits() on w. The
// type t is used just for radix patterns, whose sign depends on the width.
HRESULT rounded_whole(const number& n, integer_type t, whole& w) {
  switch (n.what) {
    case number::kind::integer: w = n.integer; return S_OK;
    case number::kind::real: {
      double r = variant_number::round_half_even(n.real);
      // Casting a double of 2^64 or more to uint64_t is undefined, so it is turned away first. The
      // test is written as a negated "less than" because comparisons with NaN are false.
      if (!(std::fabs(r) < 18446744073709551616.0)) return DISP_E_OVERFLOW;  // NaN too
      w = {r < 0, static_cast<uint64_t>(std::fabs(r))};
      return S_OK;
    }
    case number::kind::currency: {
      int64_t units = n.currency / 10000;
      int64_t rest = n.currency % 10000;
      int64_t away = n.currency < 0 ? -1 : 1;
      // Division truncates toward zero, so the remainder decides whether to step away from it. 2.5
      // is 25000: units 2, rest 5000, even, stays 2. 3.5 gives units 3, odd, and becomes 4. The
      // direction comes from the currency, since units may be 0: -0.6 has units 0 and rest -6000,
      // and becomes -1.
      if (std::abs(rest) > 5000 || (std::abs(rest) == 5000 && units % 2 != 0)) units += away;
      w = {n.currency < 0, units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units)};
      return S_OK;
    }
    case number::kind::exact: {
      // Has to come before round_decimal, which does not take radix numbers.
      if (n.exact.radix) return radix_whole(n.exact, t, w);
      auto rounded = variant_number::round_decimal(n.exact, 0);
      if (!rounded) return DISP_E_OVERFLOW;
      w = *rounded;
      return S_OK;
    }
  }
  return E_UNEXPECTED;
}

// Needs a w that has passed fits() for vt: the casts keep the low bits and would drop the rest
// silently. A negative value is stored as its two's complement, so magnitude 1 becomes all ones
// and reads as -1 in a signed member.
void store_integer(VARIANT& v, VARTYPE vt, const whole& w) {
  uint64_t bits = w.negative ? 0 - w.magnitude : w.magnitude;
  switch (vt) {
    case VT_I1: v.cVal = static_cast<CHAR>(bits); break;
    case VT_UI1: v.bVal = static_cast<BYTE>(bits); break;
    case VT_I2: v.iVal = static_cast<SHORT>(bits); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(bits); break;
    case VT_I4: v.lVal = static_cast<LONG>(bits); break;
    case VT_INT: v.intVal = static_cast<INT>(bits); break;
    case VT_ERROR: v.scode = static_cast<SCODE>(bits); break;
    case VT_UI4: v.ulVal = static_cast<ULONG>(bits); break;
    case VT_UINT: v.uintVal = static_cast<UINT>(bits); break;
    case VT_I8: v.llVal = static_cast<LONGLONG>(bits); break;
    case VT_UI8: v.ullVal = bits; break;
    default: break;
  }
  v.vt = vt;
}

HRESULT real_of(const number& n, double& x) {
  switch (n.what) {
    case number::kind::integer:
      // Magnitudes above 2^53 may be rounded here, as a double has 53 bits of precision.
      x = static_cast<double>(n.integer.magnitude);
      if (n.integer.negative) x = -x;
      return S_OK;
    // Infinity and NaN pass through unchanged; a caller that cannot take them must check.
    case number::kind::real: x = n.real; return S_OK;
    case number::kind::currency: x = static_cast<double>(n.currency) / 10000.0; return S_OK;
    case number::kind::exact:
      if (n.exact.too_wide) return DISP_E_OVERFLOW;
      x = variant_number::to_double(n.exact);
      return std::isinf(x) ? DISP_E_OVERFLOW : S_OK;
  }
  return E_UNEXPECTED;
}

// Gives the amount in ten-thousandths, the unit of VT_CY. Currency and real sources return from
// their case; integers and exact numbers go on to the shared range check at the end.
HRESULT currency_of(const number& n, int64_t& scaled) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  whole w;
  switch (n.what) {
    case number::kind::currency: scaled = n.currency; return S_OK;
    case number::kind::real: {
      double r = variant_number::round_half_even(n.real * 10000.0);
      // The upper bound is exclusive because the largest int64_t has no exact double and would
      // round up to 2^63. NaN fails both comparisons and so overflows too.
      if (!(r >= -kLimit && r < kLimit)) return DISP_E_OVERFLOW;
      scaled = static_cast<int64_t>(r);
      return S_OK;
    }
    case number::kind::integer:
      w = n.integer;
      // Tested before multiplying, since the product could wrap past 64 bits and look small again.
      // The largest whole amount is 922337203685477.
      if (w.magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 10000)) return DISP_E_OVERFLOW;
      w.magnitude *= 10000;
      break;
    case number::kind::exact:
      if (n.exact.radix) {
        if (n.exact.too_wide || n.exact.bits > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 10000))
          return DISP_E_OVERFLOW;
        // Currency has no bit width to take a sign from, so the pattern counts as unsigned:
        // "&HFFFF" is 65535 here, although it is -1 as VT_I2.
        w = {false, n.exact.bits * 10000};
      } else {
        // Scale 4 rounds on the written digits: "1.23455" is 12345.5 ten-thousandths and goes to
        // the even 12346.
        auto rounded = variant_number::round_decimal(n.exact, 4);
        if (!rounded) return DISP_E_OVERFLOW;
        w = *rounded;
      }
      break;
  }
  if (!fits(w, {64, true})) return DISP_E_OVERFLOW;
  scaled = static_cast<int64_t>(w.negative ? 0 - w.magnitude : w.magnitude);
  return S_OK;
}

// Tests the source before any rounding, so 0.4 is true although it would round to the integer 0.
// Exact zero has no digits, which makes "0.00" false.
bool is_nonzero(const number& n) {
  switch (n.what) {
    case number::kind::integer: return n.integer.magnitude != 0;
    case number::kind::real: return n.real != 0;
    case number::kind::currency: return n.currency != 0;
    case number::kind::exact: return n.exact.radix ? n.exact.bits != 0 || n.exact.too_wide : !n.exact.digits.empty();
  }
  return false;
}

// The exact decimal form of any number; a double is taken at the 15 digits it is written with.
HRESULT exact_of(const number& n, text_number& exact) {
  std::optional<text_number> read;
  switch (n.what) {
    case number::kind::exact: exact = n.exact; return S_OK;
    case number::kind::integer:
      read = variant_number::read_number((n.integer.negative ? "-" : "") + std::to_string(n.integer.magnitude));
      break;
    case number::kind::currency:
      read = variant_number::read_number(variant_number::currency_to_text(n.currency));
      break;
    case number::kind::real:
      // real_to_text does not take infinities or NaN, so they must be stopped here.
      if (!std::isfinite(n.real)) return DISP_E_OVERFLOW;
      // Fifteen digits drop the binary tail: 0.30000000000000004 is read back as 0.3.
      read = variant_number::read_number(variant_number::real_to_text(n.real, 15));
      break;
  }
  if (!read) return E_UNEXPECTED;
  exact = *read;
  return S_OK;
}

// Fits the value into a local first, so `value` is untouched on failure.
HRESULT decimal_of(const number& n, DECIMAL& value) {
  text_number exact;
  HRESULT hr = exact_of(n, exact);
  if (FAILED(hr)) return hr;
  auto fitted = variant_decimal::from_number(exact);
  if (!fitted) return DISP_E_OVERFLOW;
  value = *fitted;
  return S_OK;
}

}  // namespace

// Reads the source into a number, then fits it to the target. result.vt is set on success alone,
// but a failed conversion may already have written a value member, so the caller must go by the
// HRESULT.
HRESULT to_scalar(const VARIANT& source, VARTYPE target, VARIANT& result) {
  number n{};
  HRESULT hr = read_number(source, target, n);
  if (FAILED(hr)) return hr;
  integer_type t{};
  if (integer_type_of(target, t)) {
    whole w;
    hr = rounded_whole(n, t, w);
    if (FAILED(hr)) return hr;
    // Must stand between rounding and storing: 127.5 rounds to 128, which VT_I1 cannot hold and
    // store_integer would turn into -128.
    if (!fits(w, t)) return DISP_E_OVERFLOW;
    store_integer(result, target, w);
    return S_OK;
  }
  switch (target) {
    case VT_BOOL: result.boolVal = is_nonzero(n) ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_CY: hr = currency_of(n, result.cyVal.int64); break;
    case VT_R4: {
      double x = 0;
      hr = real_of(n, x);
      // Just finite values past the float range overflow, such as 1e39; infinity and NaN carry
      // over to the float. The check precedes the cast, which is undefined for a finite value out
      // of range.
      if (SUCCEEDED(hr) && std::isfinite(x) && std::fabs(x) > std::numeric_limits<float>::max()) hr = DISP_E_OVERFLOW;
      if (SUCCEEDED(hr)) result.fltVal = static_cast<float>(x);
      break;
    }
    case VT_R8: hr = real_of(n, result.dblVal); break;
    case VT_DATE:
      hr = real_of(n, result.date);
      if (SUCCEEDED(hr) && !is_valid_date(result.date)) hr = DISP_E_OVERFLOW;
      break;
    case VT_DECIMAL:
      hr = decimal_of(n, result.decVal);  // overlays vt, which is set last
      break;
    default: return DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) return hr;
  result.vt = target;
  return S_OK;
}

}  // namespace innkeep::variant_coerce
