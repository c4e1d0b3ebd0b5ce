/*
 * Converts between DATE values, calendar days and en-US text. Calendar arithmetic runs on days
 * since 1970 and is shifted to the DATE epoch at the edges; date_to_text splits a value into day
 * and seconds and formats each. The end of the two-digit year window is the one piece of shared
 * mutable state, held in an atomic.
 */
#include <innkeep/date.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>

namespace innkeep {
namespace {

// Day numbers count from 1 January 1970 inside the civil arithmetic; DATE counts from
// 30 December 1899, 25569 days earlier.
constexpr int64_t kDateEpochFrom1970 = -25569;

std::atomic<int> g_two_digit_year_max{kDefaultTwoDigitYearMax};

// Proleptic Gregorian day count in 400-year eras, with the year starting on 1 March so that
// the leap day is the last day of its year.
int64_t days_since_1970(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first: year -1 belongs to era
  // -1, not 0.
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t year_of_era = year - era * 400;
  // March counts as month 0, and the formula gives the days before each month: April 31, May 61.
  int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era has 146097 days. 1 January 1970 is era 4 plus 135080 days, 719468 in all, and so yields
  // 0.
  return era * 146097 + day_of_era - 719468;
}

std::string two_digits(int value) {
  return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

std::string time_text(int seconds) {
  int hour = seconds / 3600;
  int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  return std::to_string(hour12) + ':' + two_digits(seconds / 60 % 60) + ':' + two_digits(seconds % 60) +
         (hour < 12 ? " AM" : " PM");
}

std::string day_text(int32_t day_number) {
  civil_date c = civil_from_date(day_number);
  return std::to_string(c.month) + '/' + std::to_string(c.day) + '/' + std::to_string(c.year);
}

}  // namespace

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : lengths[month - 1];
}

// Does not check the day: 29 February 2001 would come out as 1 March, so callers test against
// days_in_month first.
int32_t date_from_civil(civil_date day) {
  return static_cast<int32_t>(days_since_1970(day.year, day.month, day.day) - kDateEpochFrom1970);
}

civil_date civil_from_date(int32_t day_number) {
  int64_t z = static_cast<int64_t>(day_number) + kDateEpochFrom1970 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t day_of_era = z - era * 146097;
  // Takes out the leap days before dividing. On an era's last day, 146096, this gives 145999 / 365
  // = 399; without the last term it would be 400.
  int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int64_t shifted_month = (5 * day_of_year + 2) / 153;
  int day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  int year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

int two_digit_year_max() { return g_two_digit_year_max.load(std::memory_order_relaxed); }

void set_two_digit_year_max(int year) {
  // The lower bound of 99 keeps the window's first year from going below 0.
  if (year < 99 || year > 9999)
    throw std::invalid_argument("the two-digit year window must end in a year from 99 to 9999, not " +
                                std::to_string(year));
  g_two_digit_year_max.store(year, std::memory_order_relaxed);
}

int year_from_two_digits(int two_digits) {
  int first = two_digit_year_max() - 99;
  // With a window ending in 2049, first is 1950: 50 maps to 1950 and 49 to 2049. Adding 100 keeps
  // the remainder from going negative.
  return first + ((two_digits % 100) - first % 100 + 100) % 100;
}

std::optional<std::u16string> date_to_text(DATE value) {
  if (!is_valid_date(value)) return std::nullopt;
  double whole = std::trunc(value);
  int32_t day = static_cast<int32_t>(whole);
  // The fraction counts forward even in negative dates: -1.25 is day -1 at 6:00:00 AM.
  auto seconds = static_cast<int>(std::nearbyint(std::fabs(value - whole) * 86400.0));
  if (seconds == 86400) {
    // The last half second of a day shows as the next midnight, except on the last day.
    if (day == kLastDateDay) {
      seconds = 86399;
    } else {
      seconds = 0;
      ++day;
    }
  }
  // Day 0 shows only a time, and midnight on other days only the date.
  std::string text = day == 0       ? time_text(seconds)
                     : seconds == 0 ? day_text(day)
                                    : day_text(day) + ' ' + time_text(seconds);
  return std::u16string(text.begin(), text.end());
}

}  // namespace innkeep
