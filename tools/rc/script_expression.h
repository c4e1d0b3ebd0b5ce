#pragma once
// Integer expressions of a resource script and of its #if lines, with C's operators and
// precedence. A number written with an L suffix keeps that mark through the expression.
#include <vector>

#include "script_lexer.h"

namespace innkeep::rc {

struct expression_value {
  long long value = 0;
  bool is_long = false;
};

enum class operator_level { all, above_or };

// Evaluates the expression starting at tokens[pos] and leaves pos after it; stops at the first
// token that cannot continue it. In #if lines (`unknown_is_zero`) names that are not defined
// count as 0 (the preprocessor has already replaced `defined NAME`); elsewhere a name is an
// error.
expression_value evaluate(const std::vector<token>& tokens, size_t& pos, bool unknown_is_zero = false,
                          operator_level level = operator_level::all);

// True when tokens[pos] can start an expression.
bool starts_expression(const token& t);

}  // namespace innkeep::rc
