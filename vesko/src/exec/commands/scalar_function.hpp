#pragma once
// The scalar function evaluator: one named library function applied to one
// capsa's topic. It never fails: a misuse records the run's diagnostic (the
// first of a run is kept) and answers null, so a pipeline goes on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.hpp"
#include "quantity/quantity.hpp"
#include "value/value.hpp"

namespace vesko::stdlib {

// Whether this build evaluates the named function per capsa.
bool scalar_function_built(std::string_view name);

// Whether the function edits or measures a text (upper, s///, trim, wc, ...):
// over an element it reads the element's text, a record or a list it refuses.
bool reads_a_text(std::string_view name);

// The values of the call over the topic, normally exactly one; each becomes
// one capsa in the caller (a cutting function may answer none or several).
// Expression arguments have already been bound to literals. In order: the
// table readings and renderers, the refusal of table and library topics,
// then the dispatch by name; a name no function holds answers the topic
// unchanged after "command '<name>' has no implementation".
std::vector<Value> apply_scalar_function(const NamedCall& call, Value topic);
// The same with the document's units, which `duration` reads quantities by.
std::vector<Value> apply_scalar_function(const NamedCall& call, Value topic, const UnitLookup& units);

// The positions of substr(a..b) or substr(n), either open; none when the
// argument is not one of those forms.
struct SubstrBounds {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
};
std::optional<SubstrBounds> substr_bounds(const NamedCall& call);

// A table reading of one subject; a refusal is the run's diagnostic
// "<name>: <message>" and answers null.
Value apply_table_reading(const NamedCall& call, const Value& subject);

// The text repeated `count` times, or none after "<name>(<count>): the
// result would exceed 67108864 bytes" when it would; checked before any
// memory is reserved.
std::optional<std::string> repeat_text(std::string_view name, std::string_view text, std::int64_t count);

// accent over the topic and its text form: the plain word with its stressed
// vowel shown in the call's style; a list of one value.
std::vector<Value> accent_word(const NamedCall& call, const Value& topic, std::string_view text);

}  // namespace vesko::stdlib
