#pragma once
// The scalar dispatcher's second table: counting, cutting and comparing
// texts, numbers, corpus measures, quantities and durations, encodings,
// decoding, and the pass-through functions. Arguments are read here; the
// bodies live in stdlib/ by family.

#include <optional>
#include <string_view>
#include <vector>

#include "ast/ast.hpp"
#include "value/value.hpp"

namespace vesko::stdlib {

// Whether the name is one of the functions below.
bool library_function_built(std::string_view name);

// Whether the function reads the topic's text form; the number, quantity and
// pass-through functions read the value alone, so the caller need not write it.
bool library_function_reads_text(std::string_view name);

// The function's values over the topic and its text form; none for a name
// this table does not hold.
std::optional<std::vector<Value>> dispatch_library_function(const NamedCall& call, Value& topic,
                                                            std::string_view text);

}  // namespace vesko::stdlib
