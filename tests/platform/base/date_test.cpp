/*
 * Checks conversion between calendar days, DATE values and en-US date text. A DATE counts days
 * from 30 December 1899 and keeps the time of day as a fraction. The calendar tests fix the day
 * numbers first, and the text tests then use those numbers or date_from_civil as their expected
 * values. The largest year that a two-digit year may mean is process-wide state, so tests that
 * change it use a fixture that puts it back.
 */
#include <innkeep/date.h>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using innkeep::civil_date;

// Keeps only the low byte of each unit, which is exact for ASCII. Other characters come out
// changed, so it suits trace messages and expected texts in ASCII.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Restores the process-wide window whatever a test sets.
class TwoDigitYears : public ::testing::Test {
 protected:
  // Runs even when a fatal assertion ends the test early, so a changed window cannot leak into
  // later tests.
  void TearDown() override { innkeep::set_two_digit_year_max(innkeep::kDefaultTwoDigitYearMax); }
};

TEST(DateCalendar, KnownDayNumbers) {
  struct Case {
    civil_date day;
    int32_t number;
  } cases[] = {
      {{1899, 12, 30}, 0},   {{1899, 12, 31}, 1},    {{1900, 1, 1}, 2},         {{1899, 12, 29}, -1},
      {{2000, 9, 1}, 36770}, {{2000, 9, 23}, 36792}, {{1930, 1, 1}, 10959},     {{1930, 9, 1}, 11202},
      {{2030, 9, 1}, 47727}, {{100, 1, 1}, -657434}, {{9999, 12, 31}, 2958465}, {{2000, 2, 29}, 36585},
      {{1900, 3, 1}, 61},  // 1900 has no 29 February
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.day.year) + "-" + std::to_string(c.day.month) + "-" + std::to_string(c.day.day));
    EXPECT_EQ(innkeep::date_from_civil(c.day), c.number);
    civil_date back = innkeep::civil_from_date(c.number);
    EXPECT_EQ(back.year, c.day.year);
    EXPECT_EQ(back.month, c.day.month);
    EXPECT_EQ(back.day, c.day.day);
  }
}

TEST(DateCalendar, EveryDayOfTheRangeRoundTripsAndFollowsTheLast) {
  // Walks the range one day at a time and accepts just three kinds of step: the next day of the
  // month, the first of the next month after a full month, or 1 January after 31 December.
  // Together with the round trip, this rules out skipped and repeated days.
  civil_date previous = innkeep::civil_from_date(innkeep::kFirstDateDay);
  EXPECT_EQ(previous.year, 100);
  for (int32_t n = innkeep::kFirstDateDay + 1; n <= innkeep::kLastDateDay; ++n) {
    civil_date c = innkeep::civil_from_date(n);
    bool next_day = c.year == previous.year && c.month == previous.month && c.day == previous.day + 1;
    bool next_month = c.year == previous.year && c.month == previous.month + 1 && c.day == 1 &&
                      previous.day == innkeep::days_in_month(previous.year, previous.month);
    bool next_year =
        c.year == previous.year + 1 && c.month == 1 && c.day == 1 && previous.month == 12 && previous.day == 31;
    // Fatal on purpose of the loop: one wrong day would otherwise report a failure for a great
    // many days after it.
    ASSERT_TRUE(next_day || next_month || next_year) << n;
    ASSERT_EQ(innkeep::date_from_civil(c), n);
    previous = c;
  }
}

TEST(DateCalendar, LeapYears) {
  EXPECT_TRUE(innkeep::is_leap_year(2000));
  EXPECT_TRUE(innkeep::is_leap_year(2024));
  EXPECT_FALSE(innkeep::is_leap_year(1900));
  EXPECT_FALSE(innkeep::is_leap_year(2001));
  EXPECT_EQ(innkeep::days_in_month(2000, 2), 29);
  // A century year is a leap year only when divisible by 400, so 2100 has 28 days in February and
  // 2000 has 29.
  EXPECT_EQ(innkeep::days_in_month(2100, 2), 28);
  // A month outside the calendar gives 0 days, so no day number can fit in it.
  EXPECT_EQ(innkeep::days_in_month(2001, 13), 0);
}

TEST(DateText, ReadsTheEnUsForms) {
  // Expected values are the day number plus the time as a fraction of a day: 10:30 AM is 10.5 / 24
  // = 0.4375, and 10:30 PM is 22.5 / 24 = 0.9375. A time without a date falls on day 0, and a
  // month with only a year means its first day, so "9/2000" is 1 September.
  struct Case {
    const char16_t* text;
    DATE value;
  } cases[] = {
      {u"9/1/2000", 36770},
      {u"9/23/2000", 36792},
      {u"09/01/2000", 36770},
      {u"9-1-2000", 36770},
      {u"9.1.2000", 36770},
      {u"2000-09-01", 36770},
      {u"2000/9/1", 36770},
      {u"Sep 1 2000", 36770},
      {u"Sep 1, 2000", 36770},
      {u"September 1, 2000", 36770},
      {u"sEPTEMBER 1 2000", 36770},
      {u"1 September 2000", 36770},
      {u"1-Sep-2000", 36770},
      {u"01-SEP-2000", 36770},
      {u"1999-Dec-31", 36525},
      {u"October 19, 1962", 22938},
      {u"9/1/2000 10:30 AM", 36770.4375},
      {u"9/1/2000 10:30", 36770.4375},
      {u"9/1/2000 10:30 PM", 36770.9375},
      {u"9/1/2000 22:30:15", 36770 + (22 * 3600 + 30 * 60 + 15) / 86400.0},
      {u"9/1/2000 12:00 AM", 36770},
      {u"9/1/2000 12:00 PM", 36770.5},
      {u"9/1/2000 10 am", 36770 + 10 / 24.0},
      {u"Sep 1, 2000 10:30 PM", 36770.9375},
      {u"2000-09-01 22:30", 36770.9375},
      {u"10:30 AM", 0.4375},
      {u"4:35:47 PM", (16 * 3600 + 35 * 60 + 47) / 86400.0},
      {u"13/1/2000", 36538},  // no 13th month: day first
      {u"  9/1/2000  ", 36770},
      {u"\t9/1/2000\r\n", 36770},
      {u"2/29/2000", 36585},
      {u"1/1/100", -657434},
      {u"12/31/9999", 2958465},
      {u"12/29/1899 6:00 AM", -1.25},  // before the epoch the fraction still counts forward
      {u"9/2000", 36770},
      {u"September 2000", 36770},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.text));
    auto value = innkeep::date_from_text(c.text);
    ASSERT_TRUE(value.has_value());
    EXPECT_DOUBLE_EQ(*value, c.value);
  }
}

TEST(DateText, LenientZeroYearReadsYearFirst) {
  // "0/5/14": neither month nor day may be 0, so it is year 0 (2000), May 14.
  EXPECT_EQ(innkeep::date_from_text(u"0/5/14"), innkeep::date_from_civil({2000, 5, 14}));
}

TEST(DateText, RefusesWhatIsNotADay) {
  // Texts that come close to a date but break one rule: days missing from the month, hours or
  // minutes out of range, mixed or doubled separators, two month names, a weekday, trailing
  // characters. A bare number is refused too, even though 36770 is a valid DATE value.
  const char16_t* cases[] = {
      u"",
      u"   ",
      u"abc",
      u"2/29/2001",
      u"29-Feb-2001",
      u"32/13/2000",
      u"9/1/2000 xyz",
      u"36770",
      u"1/1/10000",
      u"1/1/99999",
      u"2/30/2000",
      u"9/1/2000 25:00",
      u"9/1/2000 10:60",
      u"9/1/2000 13:00 PM",
      u"9/1/2000 10:30:15:20",
      u"Friday, September 01, 2000",
      u"9/1-2000",
      u"9//1/2000",
      u"-9/1/2000",
      u"9/1/2000,",
      u"Sep Oct 2000",
      u"9/1/2000AM",
      u"AM",
      u"10:",
      u":30",
      u"9/1/2000 10:30 AM PM",
      u"9 1 2000",
      u"9/1/2000\u00e9",
      u"1/1/0099",  // a year written with more than two digits is taken as written, and 99 is too early
  };
  for (const char16_t* text : cases) {
    SCOPED_TRACE(narrow(text));
    EXPECT_FALSE(innkeep::date_from_text(text).has_value());
  }
}

TEST(DateText, LoneSurrogatesAreNotDates) {
  const char16_t lone_high[] = {u'9', u'/', 0xD800, u'/', u'2', u'0', u'0', u'0'};
  const char16_t lone_low[] = {0xDC00, u'9', u'/', u'1', u'/', u'2', u'0', u'0', u'0'};
  // The arrays have no terminator, so the views must carry their lengths.
  EXPECT_FALSE(innkeep::date_from_text(std::u16string_view(lone_high, 8)).has_value());
  EXPECT_FALSE(innkeep::date_from_text(std::u16string_view(lone_low, 9)).has_value());
}

TEST(DateText, DayAndMonthWithoutYearTakeTheCurrentYear) {
  // Read before the parser reads its own clock, so the parsed year can equal this one or be one
  // later, but not earlier.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int year = local.tm_year + 1900;
  auto value = innkeep::date_from_text(u"9/1");
  // Around New Year's midnight the clock may move on between the two readings.
  ASSERT_TRUE(value.has_value());
  int read_year = innkeep::civil_from_date(static_cast<int32_t>(*value)).year;
  EXPECT_TRUE(read_year == year || read_year == year + 1);
  EXPECT_EQ(innkeep::civil_from_date(static_cast<int32_t>(*value)).month, 9);
}

TEST_F(TwoDigitYears, DefaultWindowEndsIn2049) {
  EXPECT_EQ(innkeep::two_digit_year_max(), 2049);
  // The window is the hundred years that end at the maximum, here 1950 to 2049, and a two-digit
  // year maps to the one year in it with those last digits: 49 gives 2049 and 50 gives 1950.
  struct Case {
    const char16_t* text;
    int year;
  } cases[] = {{u"9/1/30", 2030}, {u"9/1/49", 2049}, {u"9/1/50", 1950},   {u"9/1/99", 1999},
               {u"9/1/00", 2000}, {u"9/1/0", 2000},  {u"29-FEB-01", 2029}};  // no 29 Feb 2001, so yy-mmm-dd: 1 Feb 2029
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.text));
    auto value = innkeep::date_from_text(c.text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(innkeep::civil_from_date(static_cast<int32_t>(*value)).year, c.year);
  }
  EXPECT_EQ(innkeep::date_from_text(u"29-FEB-01"), innkeep::date_from_civil({2029, 2, 1}));
}

TEST_F(TwoDigitYears, WindowIsASetting) {
  // Moves the window to 1930 to 2029, so 30 now falls in the previous century while 29 stays in
  // this one.
  innkeep::set_two_digit_year_max(2029);
  EXPECT_EQ(innkeep::date_from_text(u"9/1/30"), innkeep::date_from_civil({1930, 9, 1}));
  EXPECT_EQ(innkeep::date_from_text(u"9/1/29"), innkeep::date_from_civil({2029, 9, 1}));
  // Four-digit years never go through the window.
  EXPECT_EQ(innkeep::date_from_text(u"9/1/1930"), innkeep::date_from_civil({1930, 9, 1}));
  // The leading zero makes four digits, so the year is taken as written: 999, not 1999.
  EXPECT_EQ(innkeep::date_from_text(u"9/1/0999"), innkeep::date_from_civil({999, 9, 1}));
}

// A window may reach below the year 100, where no DATE can be: such years name no day, so the
// text is not a date, as with a year past 9999.
TEST_F(TwoDigitYears, YearsBeforeTheFirstDateAreNoDate) {
  // A maximum of 99 covers the years 0 to 99, so no two-digit year gives a date. A maximum of 150
  // covers 51 to 150: 60 stays 60 and is too early, while 20 becomes 120 and 00 becomes 100, the
  // first valid year.
  struct Case {
    int window_max;
    const char16_t* text;
    std::optional<civil_date> day;
  } cases[] = {
      {99, u"9/1/50", std::nullopt},
      {99, u"9/1/99", std::nullopt},
      {99, u"1-Sep-00", std::nullopt},
      {99, u"9/1/1950", civil_date{1950, 9, 1}},
      {150, u"9/1/60", std::nullopt},
      {150, u"9/1/20", civil_date{120, 9, 1}},
      {150, u"1-Sep-00", civil_date{100, 9, 1}},
      {99, u"2000-09-01", civil_date{2000, 9, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.window_max) + " " + narrow(c.text));
    innkeep::set_two_digit_year_max(c.window_max);
    auto value = innkeep::date_from_text(c.text);
    if (!c.day) {
      // The streamed value is evaluated only when the check fails, which is when the optional
      // holds one.
      EXPECT_FALSE(value.has_value()) << *value;
      continue;
    }
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, innkeep::date_from_civil(*c.day));
  }
}

TEST_F(TwoDigitYears, RefusesAnImpossibleWindowAndKeepsTheOldOne) {
  // Sets a value other than the default, so the last check can tell a kept window from one that
  // was reset.
  innkeep::set_two_digit_year_max(2029);
  EXPECT_THROW(innkeep::set_two_digit_year_max(98), std::invalid_argument);
  EXPECT_THROW(innkeep::set_two_digit_year_max(10000), std::invalid_argument);
  EXPECT_EQ(innkeep::two_digit_year_max(), 2029);
}

TEST(DateText, WritesTheGeneralDateForm) {
  // Midnight is left out when there is a date, and the date is left out on day 0, so 0 itself is
  // written as a time. Seconds are rounded, and 86399.6 seconds carry into the next day. On the
  // last day that carry would leave the range, so 2958465.99999999 stays at 11:59:59 PM.
  struct Case {
    DATE value;
    const char* text;
  } cases[] = {
      {36770, "9/1/2000"},
      {36792, "9/23/2000"},
      {36770.4375, "9/1/2000 10:30:00 AM"},
      {36770.9375, "9/1/2000 10:30:00 PM"},
      {36770.5, "9/1/2000 12:00:00 PM"},
      {0.4375, "10:30:00 AM"},
      {0, "12:00:00 AM"},
      {0.5, "12:00:00 PM"},
      {1, "12/31/1899"},
      {-1.25, "12/29/1899 6:00:00 AM"},
      {36770.43750001, "9/1/2000 10:30:00 AM"},  // rounded to the second
      {36770 + 86399.6 / 86400, "9/2/2000"},     // rounds up into the next midnight
      {-657434, "1/1/100"},
      {2958465, "12/31/9999"},
      {2958465.99999999, "12/31/9999 11:59:59 PM"},
      {36770 + (13 * 3600 + 5 * 60 + 9) / 86400.0, "9/1/2000 1:05:09 PM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto text = innkeep::date_to_text(c.value);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(narrow(*text), c.text);
  }
}

TEST(DateText, WritesNothingOutsideTheRange) {
  // The first two values are the whole days just outside the range; the last two are not a number
  // and infinity.
  for (DATE value : {-657435.0, 2958466.0, 1e7, -1e7, std::nan(""), HUGE_VAL}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(innkeep::date_to_text(value).has_value());
  }
}

TEST(DateText, WrittenFormReadsBack) {
  // Includes negative values with a fraction, where the time counts forward from midnight: -1.25
  // is 6:00 AM on day -1, and -657434.5 is noon on the first day.
  for (DATE value : {36770.0, 36770.4375, 0.4375, 1.0, -1.25, -657434.5, 2958465.75, 47727.999988425923}) {
    SCOPED_TRACE(value);
    auto text = innkeep::date_to_text(value);
    ASSERT_TRUE(text.has_value());
    auto back = innkeep::date_from_text(*text);
    ASSERT_TRUE(back.has_value()) << narrow(*text);
    // The text holds whole seconds, so a value can shift by up to half a second on the way
    // through.
    EXPECT_NEAR(*back, value, 0.5 / 86400);
  }
}

}  // namespace
