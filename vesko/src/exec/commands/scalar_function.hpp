#pragma once
// The scalar function evaluator: one named library function applied to one
// capsa's topic. It never fails: a misuse records the run's diagnostic (the
// first of a run is kept) and answers null, so a pipeline goes on.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.hpp"
#include "value/value.hpp"

namespace vesko::stdlib {

// Whether this build evaluates the named function per capsa.
bool scalar_function_built(std::string_view name);

// The values of the call over the topic, normally exactly one; each becomes
// one capsa in the caller. Expression arguments have already been bound to
// literals. A name this build does not evaluate records a diagnostic and
// answers one null.
std::vector<Value> apply_scalar_function(const NamedCall& call, Value topic);

// The text literal at `position` (from 0), or `fallback` when the argument is
// absent or a null literal; any other argument records
// "<name>: argument <position + 1> must be text, not <kind>" and gives the
// fallback.
std::string text_arg(const NamedCall& call, std::size_t position, std::string_view fallback);

}  // namespace vesko::stdlib
