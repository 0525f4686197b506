#pragma once
// The pipeline parser: stages, named commands with their operands and option
// segments, the parse-time checks of commands, the whole-query checks, and
// the walks over a finished syntax tree that those checks and fragment
// expansion use.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "parser/internal.hpp"

namespace vesko::parser {

// ---- Stages and named commands ------------------------------------------

// Whether the topic is a live value after this stage, given the mode before it.
bool scalar_after(bool scalar, const Command& command);

// One stage after "|", cursor on the token after the pipe.
Result<Command> parse_stage(ParserState& state, bool scalar);
// The stage after "$|" (without the Map wrapper).
Result<Command> parse_map_element(ParserState& state);
// What follows "@|" when it is an aggregate push, a "%" form or a register
// accessor; none (cursor unchanged) for anything else.
Result<std::optional<Command>> parse_aggregate_form(ParserState& state);
// The stage after "@|" inside an expression pipe.
Result<Command> parse_expression_aggregate(ParserState& state);

// The pipe tail after an expression ("| cmd", "@| cmd", and "$| cmd" when
// `map_pipe` is set), as far as it goes.
Result<std::vector<Command>> parse_pipe_tail(ParserState& state, bool map_pipe);

// The name at the cursor, then its operands.
Result<NamedCall> parse_named_command(ParserState& state);
// The operand list and option segment after the name, then the operand checks.
Result<NamedCall> parse_command_operands(ParserState& state, std::string name);
// "%(" fields ")" after an already consumed "%": the command "rec".
Result<NamedCall> parse_record(ParserState& state);
// One field or command operand, appended to `operands`.
Result<void> parse_record_field(ParserState& state, std::vector<Box<CommandArg>>& operands, bool record_mode);
// One command operand: a one-token range, else a value expression.
Result<Box<CommandArg>> parse_argument(ParserState& state);

// A name with a ":" that is neither its first nor its last character.
bool is_joined_name(std::string_view name);

// ---- Command checks -------------------------------------------------------

std::optional<std::string> retired_command(std::string_view name);
// A name that is neither joined, nor in the function table, nor retired.
bool is_unknown_command(std::string_view name);
Result<void> check_operands(std::string_view name, const std::vector<Box<CommandArg>>& operands);
Result<Command> check_pipeline_command(NamedCall named);
Result<Command> check_aggregate_command(NamedCall named);
Result<void> check_keyed_operands(const NamedCall& named);
Result<void> check_decode_and_record(const NamedCall& named);
Result<void> check_record_fields(const std::vector<Box<CommandArg>>& operands, std::string_view name,
                                 std::uint8_t shape);
Result<void> check_locale(const Value& value);

// ---- Whole-query checks ---------------------------------------------------

// Joined-expression references of the driver, the pipeline and each joined
// expression (rules 1 to 3).
Result<void> check_joins(const Query& query);
// Ranking commands on the plain pipe need an earlier grouping stage.
Result<void> check_ranking_commands(const Query& query);
// All whole-query checks in their order.
Result<void> check_query(const Query& query);

// Moves the join conditions out of the brackets of a joined expression's last
// step into `taken`; every other entry keeps its order.
void take_join_conditions(std::vector<BracketPredicate>& conditions, std::vector<Box<Predicate>>& taken);

// ---- Walks ----------------------------------------------------------------

// How many "$.name" recalls the node holds, by register name.
using RegisterCounts = std::map<std::string, std::uint64_t, std::less<>>;
void register_use_counts(const Query& node, RegisterCounts& counts);
void register_use_counts(const Branch& node, RegisterCounts& counts);
void register_use_counts(const PathElement& node, RegisterCounts& counts);
void register_use_counts(const BracketPredicate& node, RegisterCounts& counts);
void register_use_counts(const Command& node, RegisterCounts& counts);
void register_use_counts(const CommandArg& node, RegisterCounts& counts);

// Parameter substitution over a freshly copied body: every "$name" parameter
// in `primary` is replaced by a copy of its argument; holes of interpolated
// texts look their names up in `text`.
struct ParameterTables {
  std::map<std::string, Box<Operand>, std::less<>> primary;
  std::map<std::string, Box<Operand>, std::less<>> text;
};
void substitute_parameters(Query& node, const ParameterTables& tables);
void substitute_parameters(Branch& node, const ParameterTables& tables);
void substitute_parameters(PathElement& node, const ParameterTables& tables);
void substitute_parameters(BracketPredicate& node, const ParameterTables& tables);
void substitute_parameters(Command& node, const ParameterTables& tables);
void substitute_parameters(CommandArg& node, const ParameterTables& tables);


void register_use_counts(const Operand& node, RegisterCounts& counts);
void register_use_counts(const Predicate& node, RegisterCounts& counts);
// An operand that is itself a parameter is replaced in place.
void substitute_parameters(Box<Operand>& node, const ParameterTables& tables);
void substitute_parameters(Predicate& node, const ParameterTables& tables);

namespace detail {

// The services of the operand records that the pipeline parser uses.

// The postfix, product and sum levels of the operand parser.
Result<Operand> operand_postfix(ParserState& state);
Result<Operand> operand_product(ParserState& state, Operand left);
Result<Operand> operand_sum(ParserState& state, Operand left);

// The operator section "| * 2": cursor on the operator word; the result is
// "$_ * 2" with any further infix operators read after it.
Result<Box<Operand>> parse_operator_section(ParserState& state);
// "#" at a stage: the command "#" (column count or header list), or an operand.
Result<std::variant<NamedCall, Box<Operand>>> parse_table_sigil(ParserState& state);
// The items after an already consumed "(", through ")", as a list operand.
Result<Box<Operand>> parse_list_operand(ParserState& state, bool bare_names_as_text);
// The interpolated text of a shell literal: text pieces and parsed holes.
Result<Box<Operand>> parse_interp_pieces(ParserState& state, const InterpPieces& pieces);
// The value of a literal, or of a list whose items are all literals.
std::optional<Value> literal_value(const Operand& operand);
// A literal operand for a value (a list value gives a list of literals).
Box<Operand> literal_operand(const Value& value);
// The field name an expression gives a record field, none when it gives none.
std::optional<std::string> operand_field_name(const Operand& operand);
// The names a pairwise field's keys give: the display text of each literal
// item when the keys are a list, else none.
std::vector<std::string> pairwise_key_names(const Operand& keys);
// The register an operand reads when it is a plain register read.
std::optional<RegisterRef> register_read(const Operand& operand);
// "base | commands" as one operand.
Box<Operand> make_piped(Box<Operand> base, std::vector<Command> commands);
// And(left, right).
Box<Predicate> make_and(Box<Predicate> left, Box<Predicate> right);
// The fragment call in pipeline position, after "|" or "@|".
Result<std::vector<Command>> parse_fragment_stage(ParserState& state, std::string_view pipe);

}  // namespace detail

}  // namespace vesko::parser
