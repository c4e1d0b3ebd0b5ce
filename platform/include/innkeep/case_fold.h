#pragma once
// Comparing names without regard to case, as the platform compares file names, ProgIDs,
// member names, script keywords and the like: ASCII letters fold, every other character must
// match exactly, whatever the C locale says. (Registry names fold further: registry_tree.h.)
#include <algorithm>
#include <string>
#include <string_view>

namespace innkeep {

template <class Char>
constexpr Char ascii_lower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

namespace case_fold_detail {
template <class Char>
bool equal(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](Char x, Char y) { return ascii_lower(x) == ascii_lower(y); });
}
template <class Char>
std::basic_string<Char> lower(std::basic_string_view<Char> text) {
  std::basic_string<Char> result(text);
  std::transform(result.begin(), result.end(), result.begin(), ascii_lower<Char>);
  return result;
}
}  // namespace case_fold_detail

inline bool equal_ignoring_case(std::string_view a, std::string_view b) { return case_fold_detail::equal(a, b); }
inline bool equal_ignoring_case(std::u16string_view a, std::u16string_view b) { return case_fold_detail::equal(a, b); }

// An order in which names that differ only in case are equivalent.
inline bool less_ignoring_case(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(ascii_lower(x)) < static_cast<unsigned char>(ascii_lower(y));
  });
}

inline std::string lower_case(std::string_view text) { return case_fold_detail::lower(text); }
inline std::u16string lower_case(std::u16string_view text) { return case_fold_detail::lower(text); }

}  // namespace innkeep
