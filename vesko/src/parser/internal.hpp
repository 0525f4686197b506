#pragma once
// Shared helpers of the parser's translation units.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/fragments.hpp"
#include "parser/parser.hpp"

namespace vesko::parser::detail {

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// An optional sign and ASCII digits that fit a signed 64-bit integer (a lone
// sign is not one).
std::optional<std::int64_t> read_i64(std::string_view text);
inline Box<Operand> box(Operand operand) { return Box<Operand>::make(std::move(operand)); }
inline Box<Predicate> box(Predicate predicate) { return Box<Predicate>::make(std::move(predicate)); }
// One bracket with the group depth cleared and the bracket depth raised.
Result<BracketPredicate> read_bracket(ParserState& state);

inline std::unexpected<VeskoError> perr(std::string message) { return fail(VeskoError::parse(std::move(message))); }

inline std::string nesting_message() {
  return "query nested more than " + std::to_string(kMaxNesting) + " levels deep";
}
inline bool is_nesting_error(const VeskoError& error) {
  return error.kind == ErrorKind::Parse && error.message == nesting_message();
}

// The shared nesting guard: the 65th level fails and leaves the counter raised.
template <class F>
auto nested(ParserState& state, F&& body) -> decltype(body()) {
  ++state.depth;
  if (state.depth > kMaxNesting) {
    return perr(nesting_message());
  }
  auto result = body();
  --state.depth;
  return result;
}

inline const tok::Name* name_at(const ParserState& state, std::size_t k = 0) {
  const Token* t = state.peek(k);
  return t ? t->as<tok::Name>() : nullptr;
}
inline const tok::Name* unquoted_name_at(const ParserState& state, std::size_t k = 0) {
  const tok::Name* n = name_at(state, k);
  return n && !n->quoted ? n : nullptr;
}
inline bool unquoted_name_is(const ParserState& state, std::string_view text, std::size_t k = 0) {
  const tok::Name* n = unquoted_name_at(state, k);
  return n && n->text == text;
}
// "||" or an unquoted dotted union word.
inline bool at_union_separator(const ParserState& state) {
  if (state.at(TokenKind::PipePipe)) return true;
  const tok::Name* n = unquoted_name_at(state);
  return n && is_or_word(n->text);
}

// The step operators: "/", "//", "\", "\\", the sibling hops and the edge hops.
bool is_hop_token(const Token& token);
// The first character of a mark or push name: an ASCII letter or an alphabetic
// character above U+00A9.
bool starts_with_name_letter(std::string_view text);

// Path-element readers of the step parser.
Result<PathElement> parse_group(ParserState& state, const Axis* operator_axis);
Result<std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>>> parse_quantifier(ParserState& state);

// Mark anchors ("$$.name", "((@))", ...): the start and the tokens it spans.
std::optional<std::pair<PathStart, std::size_t>> peek_mark_anchor(const ParserState& state);
// Reads an anchor into `start`; false (cursor unchanged) when none stands here.
Result<bool> parse_anchor(ParserState& state, PathStart& start);

// ---- Operands, conditions and resolution steps ------------------------------

// Whether a mark or node-id anchor stands at the cursor.
bool starts_anchor(const ParserState& state);
// The token position and number of the first "(N)" capture shorthand.
std::optional<std::pair<std::size_t, std::string>> find_capture_shorthand(std::span<const Token> tokens,
                                                                         std::span<const Span> spans);

// One whole operand, arithmetic included.
Result<Box<Operand>> parse_operand(ParserState& state);
// One bracket at its "[" (or "(?"), through the closer.
Result<BracketPredicate> parse_bracket(ParserState& state);
// The condition grammar: or, and, not levels and one comparison.
Result<Predicate> parse_or(ParserState& state);
Result<Predicate> parse_and(ParserState& state);
Result<Predicate> parse_not(ParserState& state);
Result<Predicate> parse_comparison(ParserState& state);
// A condition with "??", "c ? a : b" and "(x ?= k ? r : e)": a whole expression.
Result<Box<Operand>> parse_expression(ParserState& state);
// Consumes a spaced ":" or fails with "expected {phrase}".
Result<void> expect_colon(ParserState& state, std::string_view phrase);
// The items after "(" of a list, through ")"; bare names are texts when asked.
Result<std::vector<Box<Operand>>> parse_list_items(ParserState& state, bool bare_names_as_text);
// The items of a record row after "%(", through ")".
Result<std::vector<RowItem>> parse_row_items(ParserState& state);
// "(" … ")" after "#" (a table) and after "@%" (a record array).
Result<Box<Operand>> parse_table(ParserState& state);
Result<Box<Operand>> parse_record_array(ParserState& state);
// The value of a bare or quoted word.
Value read_word_literal(std::string_view text, bool quoted);
// "-->", "<--" and "=>" with their arguments, and the step suffix.
Result<PathElement> parse_resolution_step(ParserState& state);
// Steps of a path operand with a relative start, then its projection.
Result<std::optional<Projection>> parse_relative_path(ParserState& state, std::vector<PathElement>& elements);
// After "_": the served node's child steps and projection, as an outer operand.
Result<Box<Operand>> parse_served_path(ParserState& state);
// An unscoped "<--" or "=>" anywhere in the elements, groups searched too.
bool has_unscoped_resolution(const std::vector<PathElement>& elements);
// The check of the step after "*//".
Result<void> check_universal_step(PathElement& element);
// The trait filters, brackets and leaf mark after a step's name test.
Result<Step> read_step_suffix(ParserState& state, Axis axis, NameTest matcher);

// ---- Readers of the command, fragment and interpolation parsers that
// operands call. Until each lands, a query that reaches it fails with a parse
// error naming the construct.
// "f(args)" in operand position, cursor on the name: "(x | f(rest))".
Result<Box<Operand>> parse_call_operand(ParserState& state);
// A bare command word in expression position, already stepped over.
Result<Box<Operand>> command_word_expression(ParserState& state, std::string word);
// "%(fields)" after "%": the record as a piped operand on the topic.
Result<Box<Operand>> parse_record_operand(ParserState& state);
// The pipe tail after an expression; empty when none follows.
Result<std::vector<Command>> parse_expression_pipe(ParserState& state);
// One "${…}" hole of an interpolated string, from its raw text.
Result<InterpPart> parse_hole(ParserState& state, std::string_view text);
// One side of a hole's ":-" or ":?"; `whole` is the hole's text for messages,
// `right` marks the default of ":-".
Result<Box<Operand>> parse_hole_side(ParserState& state, std::string_view text, std::string_view whole, bool right);
// "&name(…)" in operand position.
Result<Box<Operand>> parse_fragment_operand(ParserState& state);

// ---- Readers that belong to the pipeline, definition and fragment
// parsers. Until those land, a query that reaches them fails with a parse
// error naming the construct.
// Reads stages while the token at the cursor begins one.
Result<std::vector<Command>> parse_pipeline(ParserState& state, bool scalar);

// ---- Definitions and fragment calls.
// The elements and the projection of a branch, after its start.
Result<void> parse_walk(ParserState& state, Branch& branch);
// A `def` or `macro` statement at the cursor.
Result<void> parse_statement(ParserState& state);
// A call at the head of a union branch: appends to the query being built.
Result<void> parse_fragment_head(ParserState& state, Query& query);
// A call in the middle of a walk: appends to `walk` (or refines its last
// element); `projection` takes a projection that ends the branch and is null
// inside a group alternative.
Result<void> parse_fragment_step(ParserState& state, std::vector<PathElement>& walk,
                                 std::optional<Projection>* projection);
// A call after "|" or "@|" (`pipe`): the commands it splices.
Result<std::vector<Command>> parse_fragment_stage(ParserState& state, std::string_view pipe);
// A query fragment's copied body as an operand: a path, or a piped path.
Result<Box<Operand>> splice_operand_body(ParserState& state, const std::string& name, Query body);

// Whether the token at the cursor starts a step of an anchored or grouped path.
bool starts_step(const ParserState& state);

}  // namespace vesko::parser::detail
