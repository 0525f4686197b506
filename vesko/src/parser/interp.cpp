// Interpolation holes: "${expr}", "${expr | cmd}", "${x:-default}" and
// "${x:?message}". A hole's raw text is lexed again and parsed in a nested
// state that sees the caller's fragments and parameters.

#include "lexer/lexer.hpp"
#include "parser/command.hpp"
#include "parser/internal.hpp"
#include "encoding/utf8.hpp"

namespace vesko::parser::detail {

namespace {

// `whole` is the complete text of the hole even when only one side failed, so the message shows
// the hole as the user wrote it, shortened by excerpt.
std::unexpected<VeskoError> hole_error(std::string_view whole, std::string_view message) {
  return perr("in '${" + excerpt(whole) + "}': " + std::string(message));
}
// Flattens the inner error into the message text, so the result is a parse error whatever kind the
// inner one had.
std::unexpected<VeskoError> hole_error(std::string_view whole, const VeskoError& inner) {
  return hole_error(whole, inner.to_string());
}

// The first ":-" or ":?" outside brackets and quotes, skipping colon runs
// ("::name", ":::key"). npos when there is none.
std::size_t find_bash_operator(std::string_view text) {
  // Goes up at an opening bracket of any shape and down at a closing one. An operator counts only
  // at exactly 0, so in "f(x:-1)" the ":-" belongs to the argument and is passed over.
  int level = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '`') {
      // Double quotes and backticks honour backslash escapes: the pair is stepped over together,
      // so an escaped quote does not end the text. An unclosed quote runs to the end and no
      // operator is found.
      ++i;
      while (i < text.size() && text[i] != c) i += text[i] == '\\' ? 2 : 1;
      ++i;
      continue;
    }
    if (c == '\'') {
      // Single quotes have no escapes here: the next one closes the text.
      const std::size_t close = text.find('\'', i + 1);
      i = close == std::string_view::npos ? text.size() : close + 1;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++level;
    } else if (c == ')' || c == ']' || c == '}') {
      --level;
    } else if (c == ':' && level == 0 && i + 1 < text.size()) {
      const char next = text[i + 1];
      // The whole colon run is skipped at once; otherwise the last colon of "::-" would be taken
      // for the start of ":-". In "::name:-d" the scan leaves the run at byte 2 and returns 6.
      if (next == ':') {
        while (i < text.size() && text[i] == ':') ++i;
        continue;
      }
      if (next == '-' || next == '?') return i;
    }
    ++i;
  }
  return std::string_view::npos;
}

// Whether the character that ends just before byte `end` is whitespace.
bool whitespace_before(std::string_view text, std::size_t end) {
  // `end` must be above 0, because the loop steps back before it tests; parse_hole rules out 0
  // first. Stepping over UTF-8 continuation bytes lands on the lead byte, so a multi-byte
  // character is tested whole.
  std::size_t start = end;
  do {
    --start;
  } while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80);
  std::size_t i = start;
  return lexer::is_whitespace(utf8::next(text, i));
}

std::string_view trim(std::string_view text) {
  std::size_t i = 0;
  // The text size stands for "no visible character yet". `last` is the byte after the latest
  // visible character: " a b " gives first 1 and last 4, hence "a b".
  std::size_t first = text.size();
  std::size_t last = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    if (!lexer::is_whitespace(utf8::next(text, i))) {
      if (first == text.size()) first = at;
      last = i;
    }
  }
  return first == text.size() ? std::string_view{} : text.substr(first, last - first);
}

// Parses in a nested state over `tokens` that shares the caller's fragments,
// parameters and dataset at the raised depth. The fragment table and the
// parameters are lent, not copied, and handed back whatever the outcome.
template <class F>
auto in_nested_state(ParserState& state, std::span<const Token> tokens, std::uint32_t argument_depth, F&& body)
    -> decltype(body(state)) {
  // When the guard refuses the level, the lambda never runs, so nothing has been lent and there is
  // nothing to hand back.
  return nested(state, [&]() -> decltype(body(state)) {
    ParserState inner;
    inner.fragments = std::move(state.fragments);
    inner.fragment_index = std::move(state.fragment_index);
    inner.parameters = std::move(state.parameters);
    // Only a view: the caller's token vector must outlive this call.
    inner.tokens = tokens;
    inner.dataset = state.dataset;
    inner.depth = state.depth;
    inner.argument_depth = argument_depth;
    inner.expanded = state.expanded;  // one budget for the whole query
    if (!state.macro_runs) state.macro_runs = std::make_shared<MacroRuns>();
    inner.macro_runs = state.macro_runs;
    // Token positions start again in every hole, so the prefix carries the cursor of the hole's
    // own token to keep macro call sites of different texts apart.
    inner.site_prefix = state.site_prefix + "h" + std::to_string(state.cursor) + "/";
    // The result is held rather than returned directly, because the lent tables must go back to
    // the caller on failure too.
    auto result = body(inner);
    state.expanded = inner.expanded;
    state.fragments = std::move(inner.fragments);
    state.fragment_index = std::move(inner.fragment_index);
    state.parameters = std::move(inner.parameters);
    // The first shorthand noted wins; one found deeper does not replace it.
    if (state.capture_shorthand.empty()) state.capture_shorthand = std::move(inner.capture_shorthand);
    return result;
  });
}

}  // namespace

// Lexes a hole's text, noting a "(N)" capture shorthand for the whole
// query's check.
Result<std::vector<Token>> lex_hole(ParserState& state, std::string_view text) {
  auto lexed = lexer::lex(text);
  if (!lexed) return fail(std::move(lexed.error()));
  if (state.capture_shorthand.empty()) {
    if (auto found = find_capture_shorthand(lexed->tokens, lexed->spans)) state.capture_shorthand = found->second;
  }
  return std::move(lexed->tokens);
}

Result<Box<Operand>> parse_hole_side(ParserState& state, std::string_view text, std::string_view whole, bool right) {
  auto tokens = lex_hole(state, text);
  if (!tokens) return hole_error(whole, tokens.error());
  // Only a pipe outside parentheses is refused: "(x | f)" as a side passes, since its pipe stands
  // at level 1. The test is `<= 0` so that a stray ")" cannot hide a later pipe.
  int level = 0;
  for (const Token& token : *tokens) {
    if (token.is(TokenKind::LParen)) ++level;
    if (token.is(TokenKind::RParen)) --level;
    if (token.is(TokenKind::Pipe) && level <= 0) {
      return hole_error(whole,
                        "a bash operator and a pipe tail are one or the other in a hole (parenthesize the piped "
                        "expression)");
    }
  }
  // The default of ":-" is parsed at argument depth 1, the value before the operator at 0.
  return in_nested_state(state, *tokens, right ? 1 : 0, [&](ParserState& inner) -> Result<Box<Operand>> {
    auto value = parse_operand(inner);
    if (!value) return hole_error(whole, value.error());
    // parse_operand stops where the expression ends, so leftover tokens have to be refused here.
    if (!inner.at_end()) return hole_error(whole, "each side of ':?' / ':-' holds one value expression");
    return value;
  });
}

Result<InterpPart> parse_hole(ParserState& state, std::string_view text) {
  const std::size_t op = find_bash_operator(text);
  if (op != std::string_view::npos) {
    const std::string op_text(text.substr(op, 2));
    // The order matters: whitespace_before may not be called with 0. Both ":-d" and "x :- d" are
    // refused, while "x:-d" splits into "x" and "d".
    if (op == 0 || whitespace_before(text, op)) {
      return hole_error(text, "'" + op_text + "' glues to its expression (`${expr" + op_text + "...}`)");
    }
    auto value = parse_hole_side(state, text.substr(0, op), text, false);
    // Passed on as it is, because parse_hole_side has already named the hole in the message.
    if (!value) return fail(std::move(value.error()));
    InterpPart part;
    if (op_text == ":-") {
      auto fallback = parse_hole_side(state, text.substr(op + 2), text, true);
      if (!fallback) return fail(std::move(fallback.error()));
      part.form = InterpPart::Default{std::move(*value), std::move(*fallback)};
    } else {
      // The message is raw text, never lexed. One that is empty or blank, as in "x:? ", is stored
      // as no message at all.
      const std::string_view message = trim(text.substr(op + 2));
      part.form = InterpPart::Strict{std::move(*value),
                                     message.empty() ? std::nullopt : std::optional<std::string>(message)};
    }
    return part;
  }
  auto tokens = lex_hole(state, text);
  if (!tokens) return hole_error(text, tokens.error());
  return in_nested_state(state, *tokens, 0, [&](ParserState& inner) -> Result<InterpPart> {
    auto value = parse_operand(inner);
    if (!value) return hole_error(text, value.error());
    // The tail of a hole takes no map pipe "$|".
    auto tail = parse_pipe_tail(inner, false);
    if (!tail) return hole_error(text, tail.error());
    // Catches whatever neither the operand nor the pipe tail consumed.
    if (!inner.at_end()) {
      return hole_error(text,
                        "an interpolation hole holds one value expression (with an optional pipe tail or glued ':?' "
                        "/ ':-')");
    }
    InterpPart part;
    // An empty tail leaves the operand unwrapped, so a plain "${x}" gains no piped node.
    part.form = InterpPart::Hole{tail->empty() ? std::move(*value) : make_piped(std::move(*value), std::move(*tail))};
    return part;
  });
}

}  // namespace vesko::parser::detail
