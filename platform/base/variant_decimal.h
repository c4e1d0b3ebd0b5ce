#pragma once
// DECIMAL: a 96-bit magnitude, a sign and a power of ten (the scale, 0..28) to divide by. Values
// pass to and from the exact decimal form of variant_number, so every conversion of a DECIMAL
// rounds on its digits.
#include <innkeep/variant.h>

#include <optional>
#include <string>

#include "variant_number.h"

namespace innkeep::variant_decimal {

constexpr BYTE kNegative = 0x80;
constexpr BYTE kMostScale = 28;

// A scale of at most 28 and a sign of 0 or kNegative.
bool is_valid(const DECIMAL& value);
variant_number::text_number to_number(const DECIMAL& value);
// The nearest DECIMAL, dropping digits past the 28th decimal place or past what 96 bits hold
// (half to even); nullopt when the whole part alone does not fit.
std::optional<DECIMAL> from_number(const variant_number::text_number& number);
// Plain digits with '.' before the decimals, without trailing zeros: "-12.5", "0.001".
std::string to_text(const DECIMAL& value);

}  // namespace innkeep::variant_decimal
