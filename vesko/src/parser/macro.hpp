#pragma once
// Macro calls: the body runs at parse time over the arbor of the call, its
// values become query text, and that text is parsed in the call's place.

#include <string>
#include <string_view>
#include <vector>

#include "parser/fragments.hpp"

namespace vesko::parser {

// Runs the macro and returns its expansion text. `branch_check` refuses
// several branch-shaped values (everywhere but after a pipe).
Result<std::string> expand_macro(ParserState& state, const Definition& definition, FragmentCall& call,
                                 bool branch_check);

// Registers a macro pushed without being handed them may be recalled only
// inside its own expansion.
Result<void> check_macro_capture(const ParserState& state, const Query& query);

namespace detail {

// The parsed expansion of a call at a branch head, or in the middle of a walk
// (`path_position`), ready to be spliced like a query fragment's body.
Result<Query> expand_macro_query(ParserState& state, const Definition& definition, FragmentCall& call,
                                 bool path_position);
// The expression a call in operand position expands to.
Result<Box<Operand>> expand_macro_operand(ParserState& state, const Definition& definition, FragmentCall& call);
// The commands a call after `pipe` ("|" or "@|") expands to.
Result<std::vector<Command>> expand_macro_stage(ParserState& state, const Definition& definition,
                                                FragmentCall& call, std::string_view pipe);

}  // namespace detail

}  // namespace vesko::parser
