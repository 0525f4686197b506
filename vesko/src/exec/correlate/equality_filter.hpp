#pragma once
// The test by which the evaluator offers a step's predicate to the adapter
// as an equality filter: a plain "=" between a bare property read and a
// text literal; and the order of such a read against a number literal.

#include <optional>
#include <string_view>
#include <utility>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "value/value.hpp"

namespace vesko::correlate {

// The property name and the literal (both borrowed from the predicate) when
// the predicate is `::name = "text"`; none for every other form.
std::optional<std::pair<std::string_view, const Value*>> text_equality_filter(const Predicate& predicate);

// `::name = "text"` or `::name = 7`: the equality a child step offers the
// source (which must answer every child the query's equality would keep, and
// may answer more); none for every other form.
std::optional<StepFilter> step_equality_filter(const Predicate& predicate);

// `::name OP number` with OP one of "<", "<=", ">", ">=" and an integer or
// float literal, as a filter of kind 2, 3, 4 or 5 (the planner's codes);
// none for every other form.
std::optional<StepFilter> number_order_filter(const Predicate& predicate);

}  // namespace vesko::correlate
