/*
 * Computes integer expressions straight from the token list by recursive descent, without building
 * a tree. evaluate() creates one evaluator, whose binary() works down from the loosest operators
 * to unary(), and unary() goes back to binary(0) for a parenthesis. Both move the caller's own
 * pos, held by reference, so it ends on the first token not used. The token list must finish with
 * a token::end, because tokens are read by index and that one stops the descent.
 */
#include "script_expression.h"

#include <algorithm>

namespace innkeep::rc {
namespace {

// Limits how many unary() calls may be open at once. Parentheses and prefix operators both recurse
// through it, so a long run of "(" or "-" ends in a script_error rather than exhausting the stack.
constexpr int kMaxDepth = 200;

class evaluator {
 public:
  evaluator(const std::vector<token>& tokens, size_t& pos, bool unknown_is_zero)
      : t_(tokens), pos_(pos), unknown_is_zero_(unknown_is_zero) {}

  // Reads a tighter operand, then folds in operators of its own level from left to right: 10 - 4 -
  // 3 becomes 6, then 3.
  expression_value binary(int level) {
    // Levels from loosest to tightest; each entry lists its operators.
    static const std::vector<std::vector<std::string>> levels = {
        {"||"},       {"&&"},     {"|"},          {"^"}, {"&"}, {"==", "!="}, {"<=", ">=", "<", ">"},
        {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
    if (level == static_cast<int>(levels.size())) return unary();
    expression_value left = binary(level + 1);
    for (;;) {
      std::string op = operator_here();
      // A looser operator, a comma, a ")" or the empty string for a non-punctuation token all end
      // this level, and the caller's loop looks at the same token again.
      if (std::find(levels[level].begin(), levels[level].end(), op) == levels[level].end()) return left;
      source_position at = t_[pos_].at;
      // Punctuation tokens hold one character, so the operator's length is also its token count:
      // "<<" moves pos_ by 2.
      pos_ += op.size();
      expression_value right = binary(level + 1);
      left = apply(op, left, right, at);
    }
  }

  // Level 3 is "^", so above_or leaves "||", "&&" and "|" unread: for "1 | 2" it returns 1 with
  // pos on the "|".
  static int level_of(operator_level l) { return l == operator_level::all ? 0 : 3; }

 private:
  // The operator at pos_, joining adjacent punctuation into two-character operators.
  std::string operator_here() const {
    const token& a = t_[pos_];
    if (a.kind != token::punct) return {};
    if (pos_ + 1 < t_.size()) {
      const token& b = t_[pos_ + 1];
      // Only characters that touch are joined, so "< <" stays two separate operators.
      if (b.kind == token::punct && b.at.line == a.at.line && b.at.column == a.at.column + 1 &&
          b.at.file == a.at.file) {
        std::string two = a.text + b.text;
        static const char* pairs[] = {"||", "&&", "==", "!=", "<=", ">=", "<<", ">>"};
        if (std::find(std::begin(pairs), std::end(pairs), two) != std::end(pairs)) return two;
      }
    }
    return a.text;
  }

  expression_value apply(const std::string& op, expression_value a, expression_value b, const source_position& at) {
    // One L operand is enough to mark the whole result as long.
    bool is_long = a.is_long || b.is_long;
    auto x = a.value, y = b.value;
    // Work is done in 64 bits and narrowed at the end: 0x7FFFFFFF + 1 gives 2147483648, returned
    // as -2147483648. Shift counts below 0 or above 62 yield 0, since C++ does not define shifts
    // by a negative count or by the full width.
    long long r = 0;
    if (op == "||")
      r = x || y;
    else if (op == "&&")
      r = x && y;
    else if (op == "|")
      r = x | y;
    else if (op == "^")
      r = x ^ y;
    else if (op == "&")
      r = x & y;
    else if (op == "==")
      r = x == y;
    else if (op == "!=")
      r = x != y;
    else if (op == "<")
      r = x < y;
    else if (op == ">")
      r = x > y;
    else if (op == "<=")
      r = x <= y;
    else if (op == ">=")
      r = x >= y;
    else if (op == "<<")
      r = (y < 0 || y > 62) ? 0 : static_cast<long long>(static_cast<unsigned long long>(x) << y);
    else if (op == ">>")
      r = (y < 0 || y > 62) ? 0 : x >> y;
    else if (op == "+")
      r = static_cast<long long>(static_cast<unsigned long long>(x) + static_cast<unsigned long long>(y));
    else if (op == "-")
      r = static_cast<long long>(static_cast<unsigned long long>(x) - static_cast<unsigned long long>(y));
    else if (op == "*")
      r = static_cast<long long>(static_cast<unsigned long long>(x) * static_cast<unsigned long long>(y));
    else {
      if (y == 0) throw script_error(at, "division by zero");
      r = op == "/" ? x / y : x % y;
    }
    // Results are 32-bit values, as the notation's numbers are.
    return {static_cast<long long>(static_cast<int32_t>(static_cast<uint32_t>(r))), is_long};
  }

  expression_value unary() {
    if (++depth_ > kMaxDepth) throw script_error(t_[pos_].at, "expression nested too deeply");
    // Lowers the depth on every way out, so depth_ measures nesting and a long flat sum does not
    // reach the limit.
    struct leave {
      int& d;
      ~leave() { --d; }
    } guard{depth_};
    const token& t = t_[pos_];
    if (t.kind == token::punct && (t.text == "-" || t.text == "~" || t.text == "!" || t.text == "+")) {
      ++pos_;
      // Recursion applies prefix operators from the inside out: "-~5" takes ~5 = -6 first, then
      // gives 6.
      expression_value v = unary();
      long long r = t.text == "-"   ? static_cast<long long>(0ULL - static_cast<unsigned long long>(v.value))
                    : t.text == "~" ? ~v.value
                    : t.text == "!" ? !v.value
                                    : v.value;
      return {static_cast<long long>(static_cast<int32_t>(static_cast<uint32_t>(r))), v.is_long};
    }
    if (t.is(token::punct, "(")) {
      ++pos_;
      // Parentheses restart at the loosest level, so "(1 | 2)" is read whole even under above_or.
      expression_value v = binary(0);
      if (!t_[pos_].is(token::punct, ")")) throw script_error(t_[pos_].at, "expected ')'");
      ++pos_;
      return v;
    }
    if (t.kind == token::number) {
      ++pos_;
      return {t.integer, t.is_long};
    }
    if (t.kind == token::identifier && unknown_is_zero_) {
      ++pos_;
      return {0, false};
    }
    if (t.kind == token::identifier) throw script_error(t.at, "unknown name '" + t.text + "'");
    if (t.kind == token::end) throw script_error(t.at, "expected a number, found the end of the script");
    throw script_error(t.at, "expected a number");
  }

  const std::vector<token>& t_;
  size_t& pos_;
  bool unknown_is_zero_;
  int depth_ = 0;
};

}  // namespace

// Does not check what follows the expression; a caller that wants nothing after it must test
// tokens[pos] itself.
expression_value evaluate(const std::vector<token>& tokens, size_t& pos, bool unknown_is_zero, operator_level level) {
  evaluator e(tokens, pos, unknown_is_zero);
  return e.binary(evaluator::level_of(level));
}

// Has to match the tokens unary() accepts. Names are left out, as they have a value only in #if
// lines.
bool starts_expression(const token& t) {
  return t.kind == token::number || (t.kind == token::punct && (t.text == "-" || t.text == "~" || t.text == "(" ||
                                                                t.text == "+" || t.text == "!"));
}

}  // namespace innkeep::rc
