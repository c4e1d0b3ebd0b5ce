#pragma once
// DATE: days since midnight of 30 December 1899 as a double, the time of day as the fraction.
// Before that midnight the whole part counts back and the fraction still counts forward from
// midnight, so -1.25 is 29 December 1899, 6:00 AM. The calendar is the proleptic Gregorian one.
#include <optional>
#include <string>
#include <string_view>

#include "types.h"

namespace innkeep {

// 1 January 100 and 31 December 9999, the first and last days a DATE may name.
inline constexpr int32_t kFirstDateDay = -657434;
inline constexpr int32_t kLastDateDay = 2958465;
// True when the value names an instant of those days (any time of day on either); false for
// NaN.
inline bool is_valid_date(DATE value) { return value > kFirstDateDay - 1.0 && value < kLastDateDay + 1.0; }

struct civil_date {
  int year;
  int month;  // 1..12
  int day;    // 1..31
};

PLATFORM_API bool is_leap_year(int year);
PLATFORM_API int days_in_month(int year, int month);
// The day number of a calendar day (0 for 30 December 1899); the day must exist.
PLATFORM_API int32_t date_from_civil(civil_date day);
PLATFORM_API civil_date civil_from_date(int32_t day_number);

// Two-digit years in text are read as the one year ending in those digits within the hundred
// years that end with this year. The platform's default is 2049 (so 50..99 are 1950..1999 and
// 00..49 are 2000..2049); 2029 gives the older 1930..2029 window. Process-wide.
inline constexpr int kDefaultTwoDigitYearMax = 2049;
PLATFORM_API int two_digit_year_max();
// Throws std::invalid_argument for a year outside 99..9999.
PLATFORM_API void set_two_digit_year_max(int year);
PLATFORM_API int year_from_two_digits(int two_digits);

// Reads en-US date and time text: "9/1/2000", "2000-09-01", "Sep 1, 2000", "1-Sep-2000",
// "9/1/2000 10:30 PM", "10:30:15" and the like (see date_parse.cpp). nullopt when the text is
// not a date or names a day that does not exist.
PLATFORM_API std::optional<DATE> date_from_text(std::u16string_view text);
// The en-US general date form: "9/1/2000", "9/1/2000 10:30:00 AM", or the time alone when the
// day is 30 December 1899 ("12:00:00 AM" for 0). Rounded to the second. nullopt for a value
// that is not a valid date.
PLATFORM_API std::optional<std::u16string> date_to_text(DATE value);

}  // namespace innkeep
