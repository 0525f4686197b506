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


// ---- Called by the operand parser ----

Result<Box<Operand>> parse_call_operand(ParserState&) { return not_yet("calls in operand position are"); }

Result<Box<Operand>> command_word_expression(ParserState&, std::string) {
  return not_yet("command words in expression position are");
}

Result<Box<Operand>> parse_record_operand(ParserState&) { return not_yet("record literals are"); }

Result<std::vector<Command>> parse_expression_pipe(ParserState& state) { return parser::parse_expression_pipe(state); }

}  // namespace vesko::parser::detail

// ---- Operand services of the pipeline parser ----------------------------------
// No operand or condition can exist until the operand parser lands, so the
// walks below are never reached with one; the readers fail as above.

namespace vesko::parser {

std::uint64_t highest_join_reference(const Operand&) { return 0; }
std::uint64_t highest_join_reference(const Predicate&) { return 0; }
bool reads_join_context(const Operand&) { return false; }
bool reads_join_context(const Predicate&) { return false; }
void register_use_counts(const Operand&, RegisterCounts&) {}
void register_use_counts(const Predicate&, RegisterCounts&) {}

namespace detail {

namespace {
std::unexpected<VeskoError> operands_pending(std::string_view what) {
  return perr(std::string(what) + " not supported yet");
}
}  // namespace

Result<Box<Operand>> parse_operator_section(ParserState&) { return operands_pending("value expressions are"); }
Result<std::variant<NamedCall, Box<Operand>>> parse_table_sigil(ParserState&) {
  return operands_pending("table literals are");
}
Result<Box<Operand>> parse_list_operand(ParserState&, bool) { return operands_pending("list literals are"); }
std::optional<Value> literal_value(const Operand&) { return std::nullopt; }
Box<Operand> literal_operand(const Value&) { return {}; }
std::optional<std::string> operand_field_name(const Operand&) { return std::nullopt; }
std::vector<std::string> pairwise_key_names(const Operand&) { return {}; }
std::optional<RegisterRef> register_read(const Operand&) { return std::nullopt; }

}  // namespace detail

}  // namespace vesko::parser
