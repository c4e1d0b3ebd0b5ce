// Reading en-US date and time text. The text is split into numbers, words, separators and
// blanks; an optional time (h[:mm[:ss]] [AM|PM]) ends it; what comes before the time is the date,
// read in the first of the usual orders that names a day that exists (month/day/year, then
// day/month/year, then year/month/day), so "13/1/2000" is 13 January and "2/29/2001" fails
// rather than rolling over into March.
#include <innkeep/date.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <vector>

namespace innkeep {
namespace {

enum class kind { number, word, separator, blank };

struct token {
  kind what;
  int value = 0;   // number: its value, capped (a longer number is never part of a date)
  int digits = 0;  // number: how many digits were written
  char separator = 0;
  std::string word;  // lower case
};

constexpr int kValueCap = 100000;
constexpr size_t kMostTokens = 32;  // far more than any date has; stops work on long junk

constexpr std::array<const char*, 12> kMonthNames = {"january",   "february", "march",    "april",
                                                     "may",       "june",     "july",     "august",
                                                     "september", "october",  "november", "december"};

bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool is_separator(char16_t c) { return c == u'/' || c == u'-' || c == u'.' || c == u',' || c == u':'; }
bool is_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::optional<std::vector<token>> tokenize(std::u16string_view text) {
  std::vector<token> tokens;
  size_t i = 0;
  while (i < text.size()) {
    if (tokens.size() > kMostTokens) return std::nullopt;
    char16_t c = text[i];
    if (is_digit(c)) {
      token t{kind::number};
      for (; i < text.size() && is_digit(text[i]); ++i) {
        t.value = std::min(t.value * 10 + (text[i] - u'0'), kValueCap);
        ++t.digits;
      }
      tokens.push_back(t);
    } else if (is_letter(c)) {
      token t{kind::word};
      for (; i < text.size() && is_letter(text[i]); ++i)
        if (t.word.size() < 16) t.word += static_cast<char>(text[i] | 0x20);
      tokens.push_back(t);
    } else if (is_separator(c)) {
      token t{kind::separator};
      t.separator = static_cast<char>(c);
      tokens.push_back(t);
      ++i;
    } else if (is_blank(c)) {
      for (; i < text.size() && is_blank(text[i]); ++i) {
      }
      tokens.push_back(token{kind::blank});
    } else {
      return std::nullopt;
    }
  }
  while (!tokens.empty() && tokens.back().what == kind::blank) tokens.pop_back();
  if (!tokens.empty() && tokens.front().what == kind::blank) tokens.erase(tokens.begin());
  return tokens;
}

// 1..12 for an English month name or its three-letter abbreviation, 0 otherwise.
int month_of(const std::string& word) {
  for (size_t m = 0; m < kMonthNames.size(); ++m) {
    std::string_view name = kMonthNames[m];
    if (word == name || word == name.substr(0, 3)) return static_cast<int>(m + 1);
  }
  return 0;
}

bool is_meridiem(const token& t) { return t.what == kind::word && (t.word == "am" || t.word == "pm"); }

// Seconds since midnight for tokens [from, end), or nullopt.
std::optional<int> read_time(const std::vector<token>& t, size_t from) {
  int parts[3] = {0, 0, 0};
  size_t count = 0;
  size_t i = from;
  while (true) {
    if (i >= t.size() || t[i].what != kind::number || t[i].digits > 2) return std::nullopt;
    parts[count++] = t[i++].value;
    if (count == 3 || i >= t.size() || t[i].what != kind::separator || t[i].separator != ':') break;
    ++i;
  }
  int hour = parts[0];
  if (i < t.size() && t[i].what == kind::blank) ++i;
  if (i < t.size()) {
    if (!is_meridiem(t[i]) || i + 1 != t.size()) return std::nullopt;
    if (hour > 12) return std::nullopt;
    hour = hour % 12 + (t[i].word == "pm" ? 12 : 0);
  }
  if (hour > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
  return hour * 3600 + parts[1] * 60 + parts[2];
}

// Where the time starts: a number followed by ':' or by AM/PM.
size_t time_start(const std::vector<token>& t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].what != kind::number) continue;
    size_t next = i + 1;
    if (next < t.size() && t[next].what == kind::separator && t[next].separator == ':') return i;
    if (next < t.size() && t[next].what == kind::blank) ++next;
    if (next < t.size() && is_meridiem(t[next])) return i;
  }
  return t.size();
}

struct component {
  int value;
  int digits;
  int month;        // 1..12 when the component is a month name, else 0
  std::string gap;  // the separators and blanks (as ' ') written before it
};

std::optional<int> year_of(const component& c) {
  if (c.month != 0) return std::nullopt;
  if (c.digits <= 2) return year_from_two_digits(c.value);
  if (c.digits <= 4 && c.value >= 100) return c.value;
  return std::nullopt;
}

std::optional<int> day_or_month_of(const component& c) {
  if (c.month != 0 || c.digits > 2) return std::nullopt;
  return c.value;
}

std::optional<int32_t> day_number(std::optional<int> year, std::optional<int> month, std::optional<int> day) {
  if (!year || !month || !day) return std::nullopt;
  // A two-digit year window may reach below the first year a DATE can name.
  if (*year < 100 || *year > 9999) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  return date_from_civil({*year, *month, *day});
}

int current_year() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

std::optional<int32_t> read_numeric_date(const std::vector<component>& c) {
  // One date separator, the same between every pair of numbers: "9/1/2000", "2000-09-01".
  for (size_t i = 1; i < c.size(); ++i)
    if (c[i].gap.size() != 1 || c[i].gap.find_first_of("/-.") != 0 || c[i].gap != c[1].gap) return std::nullopt;
  if (c.size() == 3) {
    if (auto d = day_number(year_of(c[2]), day_or_month_of(c[0]), day_or_month_of(c[1]))) return d;
    if (auto d = day_number(year_of(c[2]), day_or_month_of(c[1]), day_or_month_of(c[0]))) return d;
    return day_number(year_of(c[0]), day_or_month_of(c[1]), day_or_month_of(c[2]));
  }
  if (c[1].digits > 2) return day_number(year_of(c[1]), day_or_month_of(c[0]), 1);  // "9/2000"
  int year = current_year();
  if (auto d = day_number(year, day_or_month_of(c[0]), day_or_month_of(c[1]))) return d;
  return day_number(year, day_or_month_of(c[1]), day_or_month_of(c[0]));
}

std::optional<int32_t> read_named_month_date(const std::vector<component>& c) {
  // Blanks and any of - / . , around the month name: "Sep 1, 2000", "1-Sep-2000".
  for (size_t i = 1; i < c.size(); ++i)
    if (c[i].gap.find_first_not_of(" -/.,") != std::string::npos) return std::nullopt;
  int month = 0;
  std::vector<component> numbers;
  for (const component& part : c) {
    if (part.month != 0) {
      if (month != 0) return std::nullopt;
      month = part.month;
    } else {
      numbers.push_back(part);
    }
  }
  if (month == 0) return std::nullopt;
  if (numbers.size() == 2) {
    if (auto d = day_number(year_of(numbers[1]), month, day_or_month_of(numbers[0]))) return d;
    return day_number(year_of(numbers[0]), month, day_or_month_of(numbers[1]));
  }
  if (numbers[0].digits > 2) return day_number(year_of(numbers[0]), month, 1);  // "September 2000"
  return day_number(current_year(), month, day_or_month_of(numbers[0]));
}

std::optional<int32_t> read_date(const std::vector<token>& t, size_t end) {
  std::vector<component> parts;
  std::string gap;
  bool any_month = false;
  for (size_t i = 0; i < end; ++i) {
    const token& k = t[i];
    if (k.what == kind::blank) {
      gap += ' ';
    } else if (k.what == kind::separator) {
      if (k.separator == ':') return std::nullopt;
      gap += k.separator;
    } else {
      int month = k.what == kind::word ? month_of(k.word) : 0;
      if (k.what == kind::word && month == 0) return std::nullopt;  // weekdays and other words
      if (parts.empty() != gap.empty()) return std::nullopt;        // leading junk or no separator
      any_month = any_month || month != 0;
      parts.push_back({k.value, k.digits, month, gap});
      gap.clear();
    }
  }
  if (!gap.empty() || parts.size() < 2 || parts.size() > 3) return std::nullopt;
  return any_month ? read_named_month_date(parts) : read_numeric_date(parts);
}

}  // namespace

std::optional<DATE> date_from_text(std::u16string_view text) {
  auto tokens = tokenize(text);
  if (!tokens || tokens->empty()) return std::nullopt;
  size_t time_at = time_start(*tokens);
  int seconds = 0;
  if (time_at < tokens->size()) {
    auto time = read_time(*tokens, time_at);
    if (!time) return std::nullopt;
    seconds = *time;
  }
  int32_t day = 0;
  if (time_at > 0) {
    // A date before the time is set off from it by a blank.
    size_t date_end = time_at;
    if (time_at < tokens->size()) {
      if ((*tokens)[time_at - 1].what != kind::blank) return std::nullopt;
      --date_end;
    }
    auto date = read_date(*tokens, date_end);
    if (!date) return std::nullopt;
    day = *date;
  }
  double fraction = seconds / 86400.0;
  return day < 0 ? day - fraction : day + fraction;
}

}  // namespace innkeep
