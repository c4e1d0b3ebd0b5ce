/*
 * Converts DECIMAL values to and from the digits-and-exponent form of variant_number, and writes
 * them as plain text. The 96-bit magnitude is handled in 128-bit integers, which leaves headroom
 * for a candidate to be built first and compared with the limit afterwards. Text output goes
 * through the same digit form, so trailing zeros are dropped in one place.
 */
#include "variant_decimal.h"

#include <algorithm>

namespace innkeep::variant_decimal {
namespace {

__extension__ typedef unsigned __int128 uint128;

constexpr uint128 kLimit = uint128{1} << 96;
constexpr size_t kMostDigits = 29;  // 2^96 has 29 digits

uint128 magnitude_of(const DECIMAL& d) { return (uint128{d.Hi32} << 64) | d.Lo64; }

// Zero gives an empty string, which is also how the digit form spells zero.
std::string digits_of(uint128 value) {
  std::string digits;
  for (; value != 0; value /= 10) digits += static_cast<char>('0' + static_cast<int>(value % 10));
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// The first `count` digits as a number, rounded half to even on the digits after them.
uint128 rounded_prefix(const std::string& digits, size_t count) {
  // Callers pass at most 30 digits, and 10^30 is far below 2^128. A count of 0 is allowed: "6"
  // then rounds up to 1.
  uint128 value = 0;
  for (size_t i = 0; i < count; ++i) value = value * 10 + static_cast<unsigned>(digits[i] - '0');
  if (count < digits.size()) {
    // The digits end in a non-zero one, so a 5 with any digit after it is more than half.
    char first = digits[count];
    bool more_after = count + 1 < digits.size();
    if (first > '5' || (first == '5' && (more_after || (value & 1) != 0))) ++value;
  }
  return value;
}

DECIMAL make(bool negative, uint128 magnitude, int64_t scale) {
  DECIMAL d{};
  d.scale = static_cast<BYTE>(scale);
  // Zero never carries a sign, even when a small negative number was rounded down to it.
  d.sign = negative && magnitude != 0 ? kNegative : 0;
  d.Hi32 = static_cast<uint32_t>(magnitude >> 64);
  d.Lo64 = static_cast<uint64_t>(magnitude);
  return d;
}

}  // namespace

bool is_valid(const DECIMAL& value) {
  return value.scale <= kMostScale && (value.sign == 0 || value.sign == kNegative);
}

variant_number::text_number to_number(const DECIMAL& value) {
  variant_number::text_number n;
  n.negative = value.sign == kNegative;
  std::string digits = digits_of(magnitude_of(value));
  size_t last = digits.find_last_not_of('0');
  if (last == std::string::npos) return n;
  n.digits = digits.substr(0, last + 1);
  // Stripped zeros raise the exponent and the scale lowers it: magnitude 1500 with scale 1 gives
  // "15" and exponent 2 - 1 = 1, that is 150.
  n.exponent = static_cast<int64_t>(digits.size() - 1 - last) - value.scale;
  return n;
}

std::optional<DECIMAL> from_number(const variant_number::text_number& number) {
  variant_number::text_number n = number;
  if (n.radix) {
    if (n.too_wide) return std::nullopt;
    n = to_number(make(false, n.bits, 0));
  }
  if (n.digits.empty()) return make(false, 0, 0);
  auto length = static_cast<int64_t>(n.digits.size());
  int64_t whole_digits = length + n.exponent;
  // The whole part of a 30-digit number is at least 10^29, past 2^96. This also bounds the
  // multiplying loop below.
  if (whole_digits > static_cast<int64_t>(kMostDigits)) return std::nullopt;
  if (whole_digits + kMostScale < 0) return make(false, 0, 0);  // below half of the 28th place
  if (n.exponent >= 0) {
    uint128 value = rounded_prefix(n.digits, n.digits.size());
    for (int64_t i = 0; i < n.exponent; ++i) value *= 10;
    if (value >= kLimit) return std::nullopt;
    return make(n.negative, value, 0);
  }
  // Keep as many digits as fit: never more than 30 (past 2^96 anyway) nor past the 28th place.
  int64_t longest = std::min<int64_t>({length, static_cast<int64_t>(kMostDigits) + 1, whole_digits + kMostScale});
  // Each attempt rounds the original digits afresh, so nothing is rounded twice. With 29 nines,
  // one of them before the point, 29 digits exceed the limit; 28 digits round up to 10^28 at scale
  // 27, which is 10.
  for (int64_t kept = longest; kept >= std::max<int64_t>(whole_digits, 0); --kept) {
    uint128 value = rounded_prefix(n.digits, static_cast<size_t>(kept));
    if (value < kLimit) return make(n.negative, value, kept - whole_digits);
  }
  return std::nullopt;
}

std::string to_text(const DECIMAL& value) {
  variant_number::text_number n = to_number(value);
  if (n.digits.empty()) return "0";
  std::string text = n.digits;
  if (n.exponent >= 0) {
    text.append(static_cast<size_t>(n.exponent), '0');
  } else {
    auto decimals = static_cast<size_t>(-n.exponent);
    // Pads so that one zero stands before the point: "5" with two decimals becomes "005", then
    // "0.05".
    if (decimals >= text.size()) text.insert(0, decimals - text.size() + 1, '0');
    text.insert(text.size() - decimals, 1, '.');
  }
  return n.negative ? '-' + text : text;
}

}  // namespace innkeep::variant_decimal
