// The entry points of the operand, predicate, pipeline, definition and
// fragment parsers as the path parser calls them. Those parsers are built
// separately; until each lands, a query that reaches it fails with a parse
// error that names the construct.

#include "parser_internal.hpp"

namespace vesko::parser::detail {

namespace {
std::unexpected<VeskoError> not_yet(std::string_view what) {
  return perr(std::string(what) + " not supported yet");
}
}  // namespace

Result<Box<Operand>> parse_operand(ParserState&) { return not_yet("value expressions are"); }

Result<BracketPredicate> parse_bracket(ParserState&) { return not_yet("bracket predicates are"); }

Result<std::vector<Command>> parse_pipeline(ParserState& state, bool) {
  const bool starts_stage = state.at(TokenKind::Pipe) || state.at(TokenKind::At) ||
                            state.at(TokenKind::AppendPipe) ||
                            (state.at(TokenKind::Dollar) && state.at(TokenKind::Pipe, 1));
  if (starts_stage) return not_yet("pipeline stages are");
  return std::vector<Command>{};
}

Result<void> substitute_parameters(Query&, const ParameterTables&) { return not_yet("fragment parameters are"); }
Result<void> substitute_parameters(Command&, const ParameterTables&) { return not_yet("fragment parameters are"); }
Result<void> substitute_parameters(Predicate&, const ParameterTables&) { return not_yet("fragment parameters are"); }

Result<Box<Operand>> parse_fragment_operand(ParserState&) { return not_yet("fragment calls in value position are"); }

Result<PathElement> parse_resolution_step(ParserState&) { return not_yet("resolution steps are"); }

}  // namespace vesko::parser::detail
