// The entry points of the operand, predicate, pipeline, definition and
// fragment parsers as the path parser calls them. Those parsers are built
// separately; until each lands, a query that reaches it fails with a parse
// error that names the construct.

#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>

#include "parser_internal.hpp"

namespace vesko::parser::detail {

namespace {
std::unexpected<VeskoError> not_yet(std::string_view what) {
  return perr(std::string(what) + " not supported yet");
}
}  // namespace

Result<Box<Operand>> parse_operand(ParserState&) { return not_yet("value expressions are"); }

namespace {

// An optional sign and ASCII digits that fit a signed 64-bit integer.
std::optional<std::int64_t> read_position(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool all_digits_after_sign(std::string_view text, bool allow_plus) {
  std::size_t i = 0;
  if (!text.empty() && (text[0] == '-' || (allow_plus && text[0] == '+'))) i = 1;
  if (i == text.size()) return false;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  return true;
}

}  // namespace

// The positional shortcuts "[n]" and "[a..b]"; a bracket condition needs the
// predicate parser and fails by name until it lands.
Result<BracketPredicate> parse_bracket(ParserState& state) {
  const tok::Name* name = unquoted_name_at(state, 1);
  if (name != nullptr && state.at(TokenKind::RBracket, 2)) {
    const std::string_view text = name->text;
    if (auto n = read_position(text)) {
      state.advance();
      state.advance();
      state.advance();
      return BracketPredicate{BracketPredicate::Index{*n}};
    }
    if (all_digits_after_sign(text, false)) return perr("positional index [" + std::string(text) + "] is out of range");
    if (const std::size_t dots = text.find(".."); dots != std::string_view::npos) {
      const std::string_view before = text.substr(0, dots);
      const std::string_view after = text.substr(dots + 2);
      const auto from = before.empty() ? std::optional<std::int64_t>() : read_position(before);
      const auto to = after.empty() ? std::optional<std::int64_t>() : read_position(after);
      if ((before.empty() || from) && (after.empty() || to)) {
        state.advance();
        state.advance();
        state.advance();
        return BracketPredicate{BracketPredicate::Range{from, to}};
      }
    }
  }
  return not_yet("bracket conditions are");
}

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

Result<PathElement> parse_resolution_step(ParserState&) { return not_yet("resolution steps are"); }

}  // namespace vesko::parser::detail
