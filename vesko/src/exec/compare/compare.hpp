#pragma once
// Comparisons inside conditions: predicate equality and order of two values
// (numeric texts compare as numbers, Null is equal to Null but never
// ordered), and the operators of a comparison with their list rules.
//
// This is neither structural equality (`equals`) nor sort-key equality
// (`compare_sort_keys`): a comparison converts both sides towards the
// richest kind either side has and answers incomparable when it cannot.

#include <cstdint>

#include "ast/ast.hpp"
#include "quantity/quantity.hpp"
#include "value/value.hpp"

namespace vesko::compare {

enum class Order : std::int8_t { Less = -1, Equal = 0, Greater = 1, Incomparable = -2 };

bool compare_values(const Value& left, const Value& right, const UnitLookup& units = {});
Order order_values(const Value& left, const Value& right, const UnitLookup& units = {});

// One operator for one pair of values, lists searched element-wise. Only the
// equality and order operators ("=", "!=", "<", "<=", ">", ">=") are decided
// here; the others answer false.
bool operator_holds(const Value& left, CompareOp op, const Value& right, const UnitLookup& units = {});

}  // namespace vesko::compare
