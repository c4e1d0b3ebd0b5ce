#pragma once
// Numbers as en-US text, for the conversions between VT_BSTR and the numeric variant types.
// Reading works on the UTF-16 text directly: every character of a number is ASCII, so any other
// code unit (a lone surrogate included) simply makes the text not a number.
#include <innkeep/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace innkeep::variant_number {

// A number read from text, kept exact so that rounding to an integer or to currency is decided
// on the written digits, not on a binary approximation.
struct text_number {
  bool negative = false;
  std::string digits;    // decimal digits without leading or trailing zeros; empty for zero
  int64_t exponent = 0;  // the value is digits * 10^exponent
  // "&H1F" and "&O17" give an integer bit pattern instead; a pattern wider than 64 bits is
  // kept as too_wide, which no type can hold.
  bool radix = false;
  bool too_wide = false;
  uint64_t bits = 0;
};

// Blanks around, a leading '+' or '-', ',' between digits of the whole part, '.', an exponent
// ("1E3", "2.5e-1"), or a "&H"/"&O" integer. nullopt for anything else, the empty text included.
std::optional<text_number> read_number(std::u16string_view text);
// The same for text this platform wrote itself.
std::optional<text_number> read_number(std::string_view ascii);

// An integer as sign and magnitude, so every 64-bit signed and unsigned value fits.
struct whole {
  bool negative = false;
  uint64_t magnitude = 0;
};

// The number times 10^scale, rounded half to even; nullopt when the magnitude passes 64 bits.
// Not for radix numbers.
std::optional<whole> round_decimal(const text_number& number, int scale);
// The nearest binary double; +-infinity when the magnitude is too large for one.
double to_double(const text_number& number);
// x rounded to an integer, half to even.
double round_half_even(double x);

// Shortest text of up to `significant` digits; E-notation ("1E+15", "1E-05") for exponents
// from `significant` up or below -4. Not for infinities or NaN.
std::string real_to_text(double value, int significant);
// Currency (value / 10000) with at most four decimals and no trailing zeros.
std::string currency_to_text(int64_t scaled);

}  // namespace innkeep::variant_number
