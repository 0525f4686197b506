// Interpolation holes: "${expr}", "${expr | cmd}", "${x:-default}" and
// "${x:?message}". A hole's text is lexed and parsed on its own, in a nested
// parser state that shares the definitions in scope.

#include "lexer.hpp"
#include "parser_command.hpp"
#include "utf8.hpp"

namespace vesko::parser {

using detail::perr;

namespace {

// Parses the text of one interpolation hole into an InterpPart. parse_hole looks for a glued
// operator with find_operator; without one the whole text is a value with an optional pipe tail.
// With one, the text is cut in two and the left side is parsed as a value. The right side is
// parsed too for ':-', but kept as plain message text for ':?'. HoleReader lexes each piece
// afresh, parses it in a new state one level deeper than the caller's, and puts the hole's text in
// front of syntax errors.
struct Operator {
  std::size_t at = 0;  // byte offset of its ":"
  char kind = '-';     // '-' (default) or '?' (strict)
};

// The first ":-" or ":?" at nesting level 0, outside quotes; runs of colons
// (projections such as "::name") are skipped whole.
std::optional<Operator> find_operator(std::string_view text) {
  // Brackets of all kinds share one counter. In "x:-y" the operator is found at offset 1, while in
  // "a[b:-c]" the level is 1 at the colon and there is no match.
  int level = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '`') {
      for (++i; i < text.size() && text[i] != c; ++i) {
        // Skips the escaped character, so an escaped quote does not end the string. Single-quoted
        // text below has no escapes and simply runs to the next quote.
        if (text[i] == '\\') ++i;
      }
      continue;
    }
    if (c == '\'') {
      i = text.find('\'', i + 1);
      // With the quote left open, no operator is reported and the text goes to whole() in one
      // piece.
      if (i == std::string_view::npos) return std::nullopt;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++level;
    } else if (c == ')' || c == ']' || c == '}') {
      --level;
    } else if (c == ':' && level == 0 && i + 1 < text.size()) {
      const char next = text[i + 1];
      // Moves to the last colon of the run, and the loop then steps past it. In "a::-b" the '-' is
      // thus not read as part of an operator.
      if (next == ':') {
        while (i + 1 < text.size() && text[i + 1] == ':') ++i;
      } else if (next == '-' || next == '?') {
        return Operator{i, next};
      }
    }
  }
  return std::nullopt;
}

// Whether the text ends in Unicode whitespace.
bool ends_in_whitespace(std::string_view text) {
  if (text.empty()) return false;
  // Backs up over UTF-8 continuation bytes to the start of the last character. For the bytes 78 C2
  // A0 it goes from index 2 to 1, and the no-break space is decoded whole.
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t i = start;
  return lexer::is_whitespace(utf8::next(text, i));
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  // Text of nothing but spaces gives an empty view, which parse_hole treats as no message.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

class HoleReader {
 public:
  // Keeps a reference and a view, so the caller's state and the hole's text must outlive the
  // reader.
  HoleReader(ParserState& outer, std::string_view whole) : outer_(outer), whole_(whole) {}

  std::unexpected<VeskoError> wrap(std::string message) const {
    return perr("in '${" + std::string(whole_) + "}': " + std::move(message));
  }

  // A nested state over `tokens`, one level deeper than the caller's.
  Result<ParserState> nested_state(const std::vector<Token>& tokens, std::uint32_t argument_depth) const {
    // Each hole starts a new parser state, so the depth has to be carried over by hand. Otherwise
    // holes within holes would escape the nesting limit.
    if (outer_.depth + 1 > kMaxNesting) return perr(detail::nesting_message());
    ParserState inner;
    inner.fragments = outer_.fragments;
    inner.parameters = outer_.parameters;
    inner.dataset = outer_.dataset;
    inner.depth = outer_.depth + 1;
    inner.argument_depth = argument_depth;
    inner.tokens = tokens;
    return inner;
  }

  Result<Box<Operand>> side(std::string_view text, bool right) const {
    auto tokens = lexer::lex_tokens(text);
    if (!tokens) return wrap(tokens.error().to_string());
    int level = 0;
    for (const Token& t : *tokens) {
      if (t.is(TokenKind::LParen)) ++level;
      if (t.is(TokenKind::RParen)) --level;
      // Checked before parsing to give a specific message. Parentheses raise the level, so "(x |
      // cmd)" passes.
      if (t.is(TokenKind::Pipe) && level == 0) {
        return wrap("a bash operator and a pipe tail are one or the other in a hole (parenthesize the piped expression)");
      }
    }
    auto inner = nested_state(*tokens, right ? 1 : 0);
    if (!inner) return fail(std::move(inner.error()));
    auto value = detail::parse_operand(*inner);
    if (!value) return wrap(value.error().to_string());
    // Parsing stops after one operand; leftover tokens mean the side held more than one value.
    if (!inner->at_end()) return wrap("each side of ':?' / ':-' holds one value expression");
    return value;
  }

  Result<InterpPart> whole() const {
    auto tokens = lexer::lex_tokens(whole_);
    if (!tokens) return wrap(tokens.error().to_string());
    auto inner = nested_state(*tokens, 0);
    if (!inner) return fail(std::move(inner.error()));
    auto value = detail::parse_operand(*inner);
    if (!value) return wrap(value.error().to_string());
    auto tail = parse_pipe_tail(*inner, false);
    if (!tail) return wrap(tail.error().to_string());
    if (!inner->at_end()) {
      return wrap(
          "an interpolation hole holds one value expression (with an optional pipe tail or glued ':?' / ':-')");
    }
    Box<Operand> result = std::move(*value);
    // A hole without a tail keeps its bare operand, so no empty Piped node is created.
    if (!tail->empty()) result = detail::make_piped(std::move(result), std::move(*tail));
    InterpPart part;
    part.form.emplace<InterpPart::Hole>(InterpPart::Hole{std::move(result)});
    return part;
  }

 private:
  ParserState& outer_;
  std::string_view whole_;
};

}  // namespace

namespace detail {

Result<InterpPart> parse_hole(ParserState& state, std::string_view text) {
  HoleReader reader(state, text);
  const auto op = find_operator(text);
  if (!op) return reader.whole();
  const std::string written = op->kind == '-' ? ":-" : ":?";
  const std::string_view left = text.substr(0, op->at);
  // The operator must touch its expression: "${x:-y}" is accepted, "${x :-y}" and "${:-y}" are
  // errors.
  if (left.empty() || ends_in_whitespace(left)) {
    return reader.wrap("'" + written + "' glues to its expression (`${expr" + written + "...}`)");
  }
  auto value = reader.side(left, false);
  if (!value) return fail(std::move(value.error()));
  // Skips both characters of the operator. For "x:-5" the offset is 1, the left side is "x" and
  // the right side "5".
  const std::string_view right = text.substr(op->at + 2);
  InterpPart part;
  if (op->kind == '-') {
    auto fallback = reader.side(right, true);
    if (!fallback) return fail(std::move(fallback.error()));
    part.form.emplace<InterpPart::Default>(InterpPart::Default{std::move(*value), std::move(*fallback)});
    return part;
  }
  std::optional<std::string> message;
  // The message is neither lexed nor parsed, just trimmed. A blank one leaves the optional unset,
  // which differs from an empty string.
  if (const std::string_view trimmed = trim(right); !trimmed.empty()) message = std::string(trimmed);
  part.form.emplace<InterpPart::Strict>(InterpPart::Strict{std::move(*value), std::move(message)});
  return part;
}

}  // namespace detail

}  // namespace vesko::parser
