/*
 * Reads numbers from text into an exact form and turns that form, doubles and scaled currency into
 * rounded values or text. Decimal input becomes significant digits with a power of ten; &H and &O
 * input becomes a 64-bit pattern. The digits neither begin nor end with a zero, and are empty for
 * zero itself; the half-way tests depend on this. Reading trims blanks, picks one of two readers
 * by the first character and refuses text with anything left over.
 */
#include "variant_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace innkeep::variant_number {
namespace {

constexpr int64_t kExponentCap = 1'000'000'000;  // far past any double's range
constexpr size_t kMostDigits64 = 20;             // digits of 2^64 - 1

bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

int radix_digit(char16_t c, int radix) {
  int d = -1;
  if (c >= u'0' && c <= u'9')
    d = c - u'0';
  else if (c >= u'a' && c <= u'f')
    d = c - u'a' + 10;
  else if (c >= u'A' && c <= u'F')
    d = c - u'A' + 10;
  // Refuses digits too large for the radix, such as 8 in octal.
  return d < radix ? d : -1;
}

std::optional<text_number> read_radix(std::u16string_view text, size_t& i) {
  if (i + 1 >= text.size()) return std::nullopt;
  // Setting bit 0x20 folds ASCII capitals to small letters.
  char16_t letter = text[i + 1] | 0x20;
  int radix = letter == u'h' ? 16 : letter == u'o' ? 8 : 0;
  if (radix == 0) return std::nullopt;
  i += 2;
  text_number n;
  n.radix = true;
  size_t start = i;
  for (int d; i < text.size() && (d = radix_digit(text[i], radix)) >= 0; ++i) {
    // Tested before multiplying, because the product would wrap. Reading goes on after an overflow
    // so that the remaining digits are still consumed, and the flag tells the caller that `bits`
    // is no longer the value.
    if (n.bits > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / radix) n.too_wide = true;
    n.bits = n.bits * radix + static_cast<uint64_t>(d);
  }
  if (i == start) return std::nullopt;
  return n;
}

std::optional<text_number> read_decimal(std::u16string_view text, size_t& i) {
  text_number n;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) n.negative = text[i++] == u'-';
  std::string digits;
  for (; i < text.size(); ++i) {
    if (is_digit(text[i])) {
      // Commas are skipped between digits of the whole part whatever the group size, so "1,23"
      // reads as 123.
      digits += static_cast<char>(text[i]);
    } else if (text[i] == u',' && !digits.empty() && i + 1 < text.size() && is_digit(text[i + 1])) {
      continue;  // thousands separator
    } else {
      break;
    }
  }
  int64_t fraction_digits = 0;
  if (i < text.size() && text[i] == u'.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i, ++fraction_digits) digits += static_cast<char>(text[i]);
  }
  // Either side of the point may be missing, as in "5." or ".5", but not both.
  if (digits.empty()) return std::nullopt;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    size_t start = i;
    // The cap keeps a long run of exponent digits from overflowing.
    for (; i < text.size() && is_digit(text[i]); ++i)
      exponent = std::min(exponent * 10 + (text[i] - u'0'), kExponentCap);
    if (i == start) return std::nullopt;
    if (negative) exponent = -exponent;
  }
  size_t first = digits.find_first_not_of('0');
  // The sign is kept, so "-0" can still become a negative zero.
  if (first == std::string::npos) return n;  // zero
  size_t last = digits.find_last_not_of('0');
  n.digits = digits.substr(first, last - first + 1);
  // "1200.50" collects 120050 with two fraction digits; dropping one trailing zero leaves "12005"
  // and exponent 0 - 2 + 1 = -1.
  n.exponent = exponent - fraction_digits + static_cast<int64_t>(digits.size() - 1 - last);
  return n;
}

// Appends one decimal digit to `value`; false when the result passes 64 bits.
bool push_digit(uint64_t& value, int digit) {
  // The test is value * 10 + digit <= limit, rearranged so that it cannot overflow itself.
  constexpr uint64_t limit = std::numeric_limits<uint64_t>::max();
  if (value > (limit - static_cast<uint64_t>(digit)) / 10) return false;
  value = value * 10 + static_cast<uint64_t>(digit);
  return true;
}

}  // namespace

std::optional<text_number> read_number(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  auto n = i < text.size() && text[i] == u'&' ? read_radix(text, i) : read_decimal(text, i);
  while (i < text.size() && is_blank(text[i])) ++i;
  if (i != text.size()) return std::nullopt;
  return n;
}

std::optional<text_number> read_number(std::string_view ascii) {
  return read_number(std::u16string(ascii.begin(), ascii.end()));
}

// Multiplies by 10^scale and rounds half to even: 1.23455 at scale 4 keeps 12345, drops a lone 5
// and, 12345 being odd, gives 12346. `bits` is not consulted, so a radix number has to be handled
// before calling this.
std::optional<whole> round_decimal(const text_number& n, int scale) {
  whole w{n.negative, 0};
  if (n.digits.empty()) return w;
  int64_t exponent = n.exponent + scale;
  int64_t whole_digits = static_cast<int64_t>(n.digits.size()) + exponent;
  // Also keeps a huge exponent from driving the loop below.
  if (whole_digits > static_cast<int64_t>(kMostDigits64)) return std::nullopt;
  for (int64_t k = 0; k < whole_digits; ++k) {
    int digit = k < static_cast<int64_t>(n.digits.size()) ? n.digits[static_cast<size_t>(k)] - '0' : 0;
    if (!push_digit(w.magnitude, digit)) return std::nullopt;
  }
  // With whole_digits below zero the scaled value is under 0.1 and stays 0.
  if (exponent < 0 && whole_digits >= 0) {
    // The first dropped digit decides; since the digits end in a non-zero one, a 5 with any
    // digit after it is more than half.
    auto dropped = static_cast<size_t>(whole_digits);
    char first = n.digits[dropped];
    bool more_after = dropped + 1 < n.digits.size();
    bool up = first > '5' || (first == '5' && (more_after || (w.magnitude & 1) != 0));
    if (up) {
      if (w.magnitude == std::numeric_limits<uint64_t>::max()) return std::nullopt;
      ++w.magnitude;
    }
  }
  return w;
}

double to_double(const text_number& n) {
  if (n.radix) return static_cast<double>(n.bits);
  if (n.digits.empty()) return n.negative ? -0.0 : 0.0;
  std::string text = n.digits + 'e' + std::to_string(n.exponent);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow and underflow share this error and leave `value` untouched, so the position of the
  // decimal point tells them apart.
  if (error == std::errc::result_out_of_range) {
    bool large = static_cast<int64_t>(n.digits.size()) + n.exponent > 0;
    value = large ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return n.negative ? -value : value;
}

double round_half_even(double x) {
  double below = std::floor(x);
  double rest = x - below;
  if (rest > 0.5) return below + 1;
  if (rest < 0.5) return below;
  // floor rounds toward minus infinity, and the tie still works for negatives: -2.5 has -3 below
  // it, which is odd, so the result is -2.
  return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

std::string real_to_text(double value, int significant) {
  if (value == 0) return "0";  // and not "-0"
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, significant);
  std::string text(buffer, error == std::errc{} ? end : buffer);
  for (char& c : text)
    if (c == 'e') c = 'E';
  return text;
}

std::string currency_to_text(int64_t scaled) {
  bool negative = scaled < 0;
  // Negating as unsigned gives the lowest int64_t a magnitude too, where signed negation would
  // overflow.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string text = (negative ? "-" : "") + std::to_string(magnitude / 10000);
  // Adding 10000 preserves leading zeros: 20500 has remainder 500, then "10500", "0500" and
  // finally "05", giving "2.05".
  std::string fraction = std::to_string(magnitude % 10000 + 10000).substr(1);
  // For "0000" the search returns npos, and npos + 1 is 0, so the whole fraction is erased and no
  // point is written.
  fraction.erase(fraction.find_last_not_of('0') + 1);
  if (!fraction.empty()) text += '.' + fraction;
  return text;
}

}  // namespace innkeep::variant_number
