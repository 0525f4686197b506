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

Result<std::vector<Command>> parse_pipeline(ParserState& state, bool) {
  const bool starts_stage = state.at(TokenKind::Pipe) || state.at(TokenKind::At) ||
                            state.at(TokenKind::AppendPipe) ||
                            (state.at(TokenKind::Dollar) && state.at(TokenKind::Pipe, 1));
  if (starts_stage) return not_yet("pipeline stages are");
  return std::vector<Command>{};
}

Result<void> parse_statement(ParserState&) { return not_yet("definitions are"); }

Result<void> parse_fragment_head(ParserState&, Query&) { return not_yet("fragment calls are"); }

Result<std::vector<PathElement>> parse_fragment_step(ParserState&) { return not_yet("fragment calls are"); }

// ---- Called by the operand parser ----

Result<Box<Operand>> parse_call_operand(ParserState&) { return not_yet("calls in operand position are"); }

Result<Box<Operand>> command_word_expression(ParserState&, std::string) {
  return not_yet("command words in expression position are");
}

Result<Box<Operand>> parse_record_operand(ParserState&) { return not_yet("record literals are"); }

Result<std::vector<Command>> parse_expression_pipe(ParserState& state) {
  const bool starts_pipe = state.at(TokenKind::Pipe) || (state.at(TokenKind::Dollar) && state.at(TokenKind::Pipe, 1)) ||
                           (state.at(TokenKind::At) && state.at(TokenKind::Pipe, 1));
  if (starts_pipe) return not_yet("expression pipes are");
  return std::vector<Command>{};
}

Result<InterpPart> parse_hole(ParserState&, std::string_view) { return not_yet("interpolation holes are"); }

Result<Box<Operand>> parse_fragment_operand(ParserState&) { return not_yet("fragment calls are"); }

}  // namespace vesko::parser::detail
