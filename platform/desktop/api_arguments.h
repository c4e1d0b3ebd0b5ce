#pragma once
// The arguments of the desktop API's requests, read strictly: what is not exactly a value of
// its kind is refused with the reason, never read in part ("1abc" is not 1, "0x1" no number).
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace innkeep::desktop {

class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Seconds written as digits with an optional fraction after a point ("30", "0.5"), at most
// `most`. Throws ArgumentError naming `what`.
double seconds_argument(std::string_view text, double most, const char* what);
// "1" or "0".
bool flag_argument(std::string_view text, const char* what);
// The fields `names` of a JSON object, each a string or an integer (given as its decimal text);
// every one must be there. Throws ArgumentError.
std::map<std::string, std::string> body_fields(std::string_view body, std::initializer_list<const char*> names);

}  // namespace innkeep::desktop
