#pragma once
// Comparisons inside conditions: predicate equality and order of two values
// (numeric texts compare as numbers, Null is equal to Null but never
// ordered), and the operators of a comparison with their list rules.
//
// This is neither structural equality (`equals`) nor sort-key equality
// (`compare_sort_keys`): a comparison converts both sides towards the
// richest kind either side has and answers incomparable when it cannot.
//
// The module `compare/` holds these comparisons and: the operators' list rules
// (lists searched with a work list), the glob match (prefix tests and substring
// searches, no backtracking), the regular-expression test over the per-thread
// pattern cache (a match limit is a diagnostic, never "no match") and
// containment. It may call `exec/run/`, `exec/text/`, `ast/`, `quantity/` and
// `value/`.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ast/ast.hpp"
#include "quantity/quantity.hpp"
#include "value/value.hpp"

namespace vesko::compare {

enum class Order : std::int8_t { Less = -1, Equal = 0, Greater = 1, Incomparable = -2 };

// Whether a comparison reads the value as a number (a number, or a text
// that spells a finite one).
bool compares_as_number(const Value& v);

bool compare_values(const Value& left, const Value& right, const UnitLookup& units = {});
Order order_values(const Value& left, const Value& right, const UnitLookup& units = {});

// One operator for one pair of values, lists searched element-wise at any
// depth (with a work list, not recursion). "==" and "!==" search the left
// text for the regular expression that is the right text; "*=" tests
// containment of the right text in the left.
bool operator_holds(const Value& left, CompareOp op, const Value& right, const UnitLookup& units = {});

// The text form a comparison reads: a text as it is, anything else written
// into `buffer`.
std::string_view text_form(const Value& v, std::string& buffer);

// Whether the text can be cut into one piece per segment: a literal's piece
// is the literal byte for byte, a star's any text. Prefix tests and
// substring searches only: leftmost occurrences of the middle literals and
// the last literal anchored at the end, so O(text x pattern) at worst.
bool glob_match(std::span<const PatternSegment> segments, std::string_view text);
// A value's glob match: Null matches nothing, anything else by its text form
// (a List as its items joined by ", ").
bool pattern_matches(std::span<const PatternSegment> segments, const Value& v);

// The regular-expression test of "==" (want_match) and "!==": either side
// Null gives !want_match; a right text that does not compile gives false for
// both; otherwise an unanchored search of the left text. A search stopped by
// a match limit records a diagnostic (the run is refused) and gives false.
bool value_matches_pattern(const Value& left, const Value& right, bool want_match);

// "*=": false when either side is Null, else whether the right text form
// occurs in the left one (the empty text occurs in every text).
bool contains_text(const Value& left, const Value& right);

}  // namespace vesko::compare
