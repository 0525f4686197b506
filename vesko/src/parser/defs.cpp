// The `def` and `macro` statements, the definitions file and `parse_defs`.

#include <algorithm>

#include <unicode/uchar.h>

#include "encoding/quote.hpp"
#include "parser/fragments.hpp"
#include "lexer/lexer.hpp"
#include "parser/internal.hpp"
#include "encoding/utf8.hpp"

namespace vesko::parser {

using detail::perr;

namespace {

bool has_fragment(const ParserState& state, std::string_view name) { return find_fragment(state, name) != nullptr; }

// A name that would read as a capsa-scope operand ("$_", "$ord", "$.x", "$*",
// "$1"): only names that start with a letter are parameters.
bool collides_with_capsa_scope(std::string_view name) {
  // The empty name is settled first, so the decoding below has a character to read.
  if (name.empty() || name == "_" || name == "ord" || name == "ordinal") return true;
  if (name.starts_with('.') || name.starts_with('*')) return true;
  std::size_t i = 0;
  // The first character is decoded as a code point, not read as a byte. For example "é" is U+00E9,
  // above the ASCII range, so ICU's alphabetic property decides for it, while "_x" and "1a" begin
  // with ASCII characters that are not letters and therefore collide.
  const char32_t first = utf8::next(name, i);
  const bool letter = (first >= U'a' && first <= U'z') || (first >= U'A' && first <= U'Z') ||
                      (first >= 0x80 && u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_ALPHABETIC));
  return !letter;
}

// Either token kind serves as the separator between header and body; parse_def and parse_macro
// then consume that one token.
bool at_colon(const ParserState& state) { return state.at(TokenKind::Colon) || state.at(TokenKind::Field); }

Result<void> expect_token(ParserState& state, Token token, std::string_view phrase) {
  return expect(state, token, phrase);
}

// Runs `body` with `names` in scope as parameters; they leave scope after it,
// whatever its outcome.
template <class F>
auto with_parameters(ParserState& state, const std::vector<std::string>& names, F&& body) -> decltype(body()) {
  // Scopes do not nest: names set earlier are overwritten here and cleared afterwards, not
  // restored. Clearing before the result is examined keeps a failed body from leaving its
  // parameters visible to whatever is parsed next.
  state.parameters = names;
  auto result = body();
  state.parameters.clear();
  return result;
}

// Without "(" the list is empty and no token is consumed. After "(" at least one "$name" must
// follow, so "()" and a trailing separator as in "($a;)" are errors. "($a; $b)" and "($a, $b)"
// give the same two names, in the order written, which is the order bind_arguments relies on.
Result<std::vector<std::string>> parse_def_parameters(ParserState& state) {
  std::vector<std::string> names;
  if (!state.at(TokenKind::LParen)) return names;
  state.advance();
  while (true) {
    if (auto dollar = expect_token(state, tok::Dollar{}, "'$' before a parameter name"); !dollar) {
      return fail(std::move(dollar.error()));
    }
    const tok::Name* name = detail::unquoted_name_at(state);
    if (name == nullptr) return perr("expected a parameter name after '$'");
    if (collides_with_capsa_scope(name->text)) {
      return perr("parameter name '$" + excerpt(name->text) + "' collides with a capsa-scope operand");
    }
    names.push_back(name->text);
    state.advance();
    if (state.at(TokenKind::Comma) || state.at(TokenKind::Semi)) {
      state.advance();
      continue;
    }
    if (auto close = expect_token(state, tok::RParen{}, "')' to close the parameter list"); !close) {
      return fail(std::move(close.error()));
    }
    return names;
  }
}

// The bracket groups of a predicate fragment's body.
Result<std::vector<BracketPredicate>> parse_predicate_list(ParserState& state) {
  std::vector<BracketPredicate> brackets;
  while (state.at(TokenKind::LBracket)) {
    // The bracket counts its parentheses from zero, whatever surrounds it. Both counters are put
    // back before the result is tested, so the error return leaves them as they were found.
    const std::uint32_t saved = state.paren_depth;
    state.paren_depth = 0;
    ++state.bracket_depth;
    auto bracket = detail::parse_bracket(state);
    --state.bracket_depth;
    state.paren_depth = saved;
    if (!bracket) return fail(std::move(bracket.error()));
    brackets.push_back(std::move(*bracket));
  }
  return brackets;
}

// The first token picks the kind of body: "|" or "@" begins a pipeline, "[" a list of predicates,
// and the rest is read as a query. That kind later decides where the fragment may be called.
Result<FragmentBody> parse_def_body(ParserState& state, const std::string& name) {
  if (state.at(TokenKind::Pipe) || state.at(TokenKind::At)) {
    auto commands = detail::parse_pipeline(state, false);
    if (!commands) return fail(std::move(commands.error()));
    // parse_fragment_stage reads the first command of a pipeline body without checking that there
    // is one, so an empty list must not get into the table.
    if (commands->empty()) return perr("fragment '&" + excerpt(name) + "' has an empty body");
    return FragmentBody{FragmentBody::PipelineBody{std::move(*commands)}};
  }
  if (state.at(TokenKind::LBracket)) {
    auto brackets = parse_predicate_list(state);
    if (!brackets) return fail(std::move(brackets.error()));
    return FragmentBody{FragmentBody::PredicateBody{std::move(*brackets)}};
  }
  // A dotted word followed by "(" is taken for a command whose pipe was left out, as in "def &x:
  // .push(...)". Testing for it ahead of parse_chain gives an error that shows the right form.
  if (const tok::Name* word = detail::unquoted_name_at(state);
      word != nullptr && word->text.starts_with('.') && state.at(TokenKind::LParen, 1)) {
    return perr("fragment '&" + excerpt(name) +
                "' body looks like a pipeline command; a pipeline fragment starts with its pipe: 'def &" +
                    excerpt(name) +
                ": | .push(...) ;'");
  }
  auto query = parse_chain(state);
  if (!query) {
    // The budget's refusal names the call that overran it; the hint about
    // pipeline bodies would only mislead.
    if (query.error().message.find(kExpansionRefusal) != std::string::npos) return fail(std::move(query.error()));
    return perr("in fragment '&" + excerpt(name) + "' body: " + query.error().to_string() +
                " (a pipeline fragment's body starts with its pipe: 'def &" + excerpt(name) + ": | ...')");
  }
  return FragmentBody{FragmentBody::QueryBody{std::move(*query)}};
}

}  // namespace

// The cursor must stand on the keyword, which is skipped without a check. The definition joins the
// table in the last step, so a failure adds nothing to it, and a body that calls its own name gets
// the unknown-fragment error instead of recursing.
Result<void> parse_def(ParserState& state) {
  state.advance();  // "def"
  if (auto amp = expect_token(state, tok::Amp{}, "'&' after 'def'"); !amp) return fail(std::move(amp.error()));
  const tok::Name* name_token = detail::unquoted_name_at(state);
  if (name_token == nullptr) return perr("expected a fragment name after 'def &'");
  Definition definition;
  definition.name = name_token->text;
  if (has_fragment(state, definition.name)) {
    return perr("fragment '&" + excerpt(definition.name) + "' is already defined");
  }
  state.advance();
  auto parameters = parse_def_parameters(state);
  if (!parameters) return fail(std::move(parameters.error()));
  definition.parameters = std::move(*parameters);
  if (!at_colon(state)) return perr("expected ':' between the fragment name and its body");
  state.advance();
  const std::size_t body_start = state.cursor;
  // Together with body_start this measures the body alone, after the colon and before the ";". A
  // body of 6 tokens with two calls of weight 4 raises the expansion count by 8 and so weighs 14.
  const std::uint64_t expanded_before = state.expanded;
  auto body = with_parameters(state, definition.parameters, [&] { return parse_def_body(state, definition.name); });
  if (!body) return fail(std::move(body.error()));
  definition.body = std::move(*body);
  // A call copies the body's tokens and what the calls inside it expanded to.
  definition.weight = std::max<std::uint64_t>(1, (state.cursor - body_start) + (state.expanded - expanded_before));
  if (auto semi = expect_token(state, tok::Semi{}, "';' to end the definition"); !semi) {
    return fail(std::move(semi.error()));
  }
  state.fragments.push_back(Box<Definition>::make(std::move(definition)));
  return {};
}

// Works like parse_def, with three differences: a "!" after the name marks the macro as
// data-aware, the parameter list may end in a rest parameter, and no weight is computed, because
// charge lets macro calls through without counting them.
Result<void> parse_macro(ParserState& state) {
  state.advance();  // "macro"
  if (auto amp = expect_token(state, tok::Amp{}, "'&' after 'macro'"); !amp) return fail(std::move(amp.error()));
  const tok::Name* name_token = detail::unquoted_name_at(state);
  if (name_token == nullptr) return perr("expected a macro name after 'macro &'");
  Definition definition;
  definition.name = name_token->text;
  state.advance();
  if (state.at(TokenKind::Bang)) {
    state.advance();
    definition.data_aware = true;
  }
  if (has_fragment(state, definition.name)) {
    return perr("fragment '&" + excerpt(definition.name) + "' is already defined");
  }
  if (state.at(TokenKind::LParen)) {
    state.advance();
    while (true) {
      // "@" introduces the rest parameter. It has to come last: its branch below accepts nothing
      // but ")" and leaves the loop, so "($a; @more)" parses and "(@more; $a)" does not.
      const bool rest = state.at(TokenKind::At);
      if (!rest && !state.at(TokenKind::Dollar)) return perr("expected '$name' or a trailing '@rest' parameter");
      state.advance();
      const tok::Name* name = detail::unquoted_name_at(state);
      if (name == nullptr) return perr("expected a parameter name after its sigil");
      if (collides_with_capsa_scope(name->text)) {
        return perr("parameter name '" + excerpt(name->text) + "' collides with a capsa-scope operand");
      }
      // Tested before the ordinary and rest parameters part ways, so "@data" is refused as well as
      // "$data". A macro without "!" may use the name.
      if (definition.data_aware && name->text == "data") {
        return perr("a data-aware macro mounts the dataset as '/data'; pick another parameter name");
      }
      state.advance();
      if (rest) {
        definition.rest_parameter = name->text;
        if (auto close = expect_token(state, tok::RParen{}, "')' to close the parameter list"); !close) {
          return fail(std::move(close.error()));
        }
        break;
      }
      definition.parameters.push_back(name->text);
      if (state.at(TokenKind::Semi) || state.at(TokenKind::Comma)) {
        state.advance();
        continue;
      }
      if (auto close = expect_token(state, tok::RParen{}, "')' to close the parameter list"); !close) {
        return fail(std::move(close.error()));
      }
      break;
    }
  }
  if (!at_colon(state)) return perr("expected ':' between the macro name and its body");
  state.advance();
  if (state.at(TokenKind::Pipe) || state.at(TokenKind::At)) {
    return perr("a macro body is a query over its expansion arbor; anchor a non-navigating body at the root: "
                "'macro &" +
                excerpt(definition.name) + ": ^ | ...;'");
  }
  // Parsing the body now, with the parameters in scope, reports its syntax errors at the
  // definition and not at the first call.
  auto body = with_parameters(state, definition.parameters, [&] { return parse_union(state); });
  if (!body) return fail(std::move(body.error()));
  definition.body.kind = FragmentBody::MacroBody{std::move(*body)};
  if (auto semi = expect_token(state, tok::Semi{}, "';' to end the definition"); !semi) {
    return fail(std::move(semi.error()));
  }
  state.fragments.push_back(Box<Definition>::make(std::move(definition)));
  return {};
}

namespace detail {

// Whatever is not "macro" goes to parse_def, which skips its first token unseen, so the caller
// must already know that a statement starts here.
Result<void> parse_statement(ParserState& state) {
  if (unquoted_name_is(state, "macro")) return parse_macro(state);
  return parse_def(state);
}

}  // namespace detail

// One state serves the whole file, so each statement can call the fragments defined above it but
// not those below.
Result<std::vector<Box<Definition>>> parse_definitions_file(std::span<const Token> tokens) {
  ParserState state;
  state.tokens = tokens;
  while (!state.at_end()) {
    // The keyword counts only with "&" right behind it. Leaving the loop here is not yet an error;
    // the check after the loop turns any leftover token into one.
    if (!state.at(TokenKind::Amp, 1)) break;
    if (detail::unquoted_name_is(state, "macro")) {
      if (auto statement = parse_macro(state); !statement) return fail(std::move(statement.error()));
    } else if (detail::unquoted_name_is(state, "def")) {
      if (auto statement = parse_def(state); !statement) return fail(std::move(statement.error()));
    } else {
      break;
    }
  }
  if (!state.at_end()) {
    return perr("a definitions file holds only 'def' and 'macro' statements; unexpected " +
                excerpt(state.peek()->shown()));
  }
  // The explicit move is needed because a member of a local variable is not moved implicitly on
  // return.
  return std::move(state.fragments);
}

}  // namespace vesko::parser

namespace vesko::defs {

namespace {

// Whether the line's first non-whitespace character is "#".
bool is_comment_line(std::string_view line) {
  // Walks by code point so that whitespace outside ASCII is recognised by the lexer's own test. A
  // blank line is not a comment, and neither is a "#" that follows other text.
  std::size_t i = 0;
  while (i < line.size()) {
    const char32_t c = utf8::next(line, i);
    if (c == U'#') return true;
    if (!lexer::is_whitespace(c)) return false;
  }
  return false;
}

}  // namespace

// Checks a definitions text without keeping the result: the parsed table is dropped, and the
// caller learns only of success or the first error.
Result<void> parse_defs_text(std::string_view text) {
  std::string blanked;
  blanked.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // A carriage return before the line feed belongs to the break.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // A comment line contributes nothing but its line feed, so later lines keep their numbers: "#
    // note" above "def &x: /b ;" becomes an empty line above the same definition.
    if (!is_comment_line(line)) blanked += line;
    if (lf == std::string_view::npos) break;
    blanked += '\n';
    // When the text ends in a line feed, start now equals its size; substr accepts that position
    // and yields one last empty line, which ends the loop.
    start = lf + 1;
  }
  auto tokens = lexer::lex_tokens(blanked);
  if (!tokens) return fail(std::move(tokens.error()));
  auto table = parser::parse_definitions_file(*tokens);
  if (!table) return fail(std::move(table.error()));
  return {};
}

}  // namespace vesko::defs
