/*
 * Converts request arguments and JSON bodies only after checking their whole shape, so a
 * conversion cannot stop halfway or overflow; what fails the check is thrown as an ArgumentError.
 * body_fields brings strings and integers to one text form, so its callers get the same "7" from 7
 * and from "7".
 */
#include "api_arguments.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace innkeep::desktop {
namespace {

// Empty text fails, which is what refuses "5." and ".5" below.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Integers a JavaScript page sends exactly.
constexpr long long largest_exact = 1LL << 53;

}  // namespace

double seconds_argument(std::string_view text, double most, const char* what) {
  // Only the first point splits: "1.2.3" leaves "2.3" as the fraction, which is refused. Without a
  // point the whole text is the integer part, and "30" is read as "30.0".
  size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view("0") : text.substr(point + 1);
  // Nine digits before the point are far past any limit; more would only be there to overflow.
  if (!all_digits(whole) || !all_digits(fraction) || whole.size() > 9 || fraction.size() > 9)
    throw ArgumentError(std::string(what) + " is not a number of seconds (digits, and a fraction after a point): \"" +
                        std::string(text.substr(0, 40)) + "\"");
  double seconds = std::stod(std::string(whole) + "." + std::string(fraction));
  // The limit itself is allowed: with `most` at 3600, "3600" passes and "3600.5" does not.
  if (seconds > most)
    throw ArgumentError(std::string(what) + " is more than " + std::to_string(static_cast<long long>(most)) +
                        " seconds");
  return seconds;
}

bool flag_argument(std::string_view text, const char* what) {
  if (text == "1") return true;
  if (text == "0") return false;
  throw ArgumentError(std::string(what) + " is 1 or 0");
}

std::map<std::string, std::string> body_fields(std::string_view body, std::initializer_list<const char*> names) {
  // The false makes malformed JSON come back as a discarded value instead of the library's own
  // exception.
  nlohmann::json object = nlohmann::json::parse(body, nullptr, false);
  if (object.is_discarded() || !object.is_object()) throw ArgumentError("the request body is not a JSON object");
  std::map<std::string, std::string> fields;
  // Fields of the object that are not in `names` are ignored.
  for (const char* name : names) {
    auto it = object.find(name);
    if (it == object.end()) throw ArgumentError(std::string("the request lacks \"") + name + "\"");
    if (it->is_string()) {
      fields[name] = it->get<std::string>();
    } else if (it->is_number_unsigned() &&
               it->get<unsigned long long>() <= static_cast<unsigned long long>(largest_exact)) {
      fields[name] = std::to_string(it->get<unsigned long long>());
    } else if (it->is_number_integer() && !it->is_number_unsigned() && it->get<long long>() >= -largest_exact) {
      // The parser stores integers without a minus sign as unsigned, so this branch gets the
      // negative ones.
      fields[name] = std::to_string(it->get<long long>());
    } else {
      // Also reached by true, null, 1.5 and 1e3, which the parser takes for a floating-point
      // number.
      throw ArgumentError(std::string("\"") + name + "\" is neither a string nor an integer of at most 2^53");
    }
  }
  return fields;
}

}  // namespace innkeep::desktop
