#pragma once
// Shared helpers of the parser's translation units.

#include <string>
#include <string_view>
#include <utility>

#include "fragments.hpp"
#include "parser.hpp"

namespace vesko::parser::detail {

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

// ---- Readers that belong to the operand, predicate, pipeline, definition
// and fragment parsers. Until those land, a query that reaches them fails
// with a parse error naming the construct.
Result<Box<Operand>> parse_operand(ParserState& state);
Result<BracketPredicate> parse_bracket(ParserState& state);
// Reads stages while the token at the cursor begins one.
Result<std::vector<Command>> parse_pipeline(ParserState& state, bool scalar);
Result<PathElement> parse_resolution_step(ParserState& state);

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
// A call where a value is expected.
Result<Box<Operand>> parse_fragment_operand(ParserState& state);

}  // namespace vesko::parser::detail
