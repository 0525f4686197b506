// The entry points of the operand, predicate, pipeline, definition and
// fragment parsers as the path parser calls them. Those parsers are built
// separately; until each lands, a query that reaches it fails with a parse
// error that names the construct.

#include "parser_command.hpp"
#include "parser_internal.hpp"

namespace vesko::parser::detail {

namespace {
std::unexpected<VeskoError> not_yet(std::string_view what) {
  return perr(std::string(what) + " not supported yet");
}
}  // namespace

Result<void> parse_statement(ParserState&) { return not_yet("definitions are"); }

Result<void> parse_fragment_head(ParserState&, Query&) { return not_yet("fragment calls are"); }

Result<std::vector<PathElement>> parse_fragment_step(ParserState&) { return not_yet("fragment calls are"); }

Result<std::vector<Command>> parse_fragment_stage(ParserState&, std::string_view) {
  return not_yet("fragment calls are");
}

// ---- Called by the operand parser ----

Result<InterpPart> parse_hole(ParserState&, std::string_view) { return not_yet("interpolation holes are"); }

Result<Box<Operand>> parse_fragment_operand(ParserState&) { return not_yet("fragment calls are"); }

}  // namespace vesko::parser::detail
