// Operands: the operator levels, groups, postfix reads and primary forms,
// register and reference forms, anchored paths, word literals, and the
// composite literals (lists, tables, record arrays, ranges).

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>

#include "encoding/quote.hpp"
#include "parser/parser.hpp"
#include "parser/internal.hpp"
#include "unparse/unparse.hpp"
#include "encoding/utf8.hpp"
#include "value/temporal.hpp"

namespace vesko::parser::detail {

// The tokens that start a step of an anchored or grouped path.
bool starts_step(const ParserState& state) {
  // Looks ahead without moving the cursor. The end of the query gives false, so the loops in
  // `read_steps` stop there on their own.
  const Token* t = state.peek();
  if (t == nullptr) return false;
  switch (t->kind()) {
    case TokenKind::ColonColon:
      // "::" opens either a step or a projection. It counts as a step when a name and then a
      // resolve, reverse-resolve or value-match token follow. For a plain "::prop" the answer is
      // false, and `parse_primary` relies on that to fall through to its projection case.
      return state.at(TokenKind::Name, 1) && (state.at(TokenKind::Resolve, 2) || state.at(TokenKind::ValueMatch, 2) ||
                                              state.at(TokenKind::ReverseResolve, 2));
    case TokenKind::Slash:
    case TokenKind::SlashSlash:
    case TokenKind::Backslash:
    case TokenKind::BackslashBackslash:
    case TokenKind::NextSibling:
    case TokenKind::PrevSibling:
    case TokenKind::FollowingSiblings:
    case TokenKind::PrecedingSiblings:
    case TokenKind::LParen:
    case TokenKind::ArrowOut:
    case TokenKind::ArrowIn:
    case TokenKind::DashDash:
      return true;
    default:
      return false;
  }
}


namespace {

bool all_ascii_digits(std::string_view text) {
  // Empty text is no number. `read_u64` leans on this, so an empty string gives no value rather
  // than 0.
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

std::optional<std::uint64_t> read_u64(std::string_view digits) {
  // The digit test refuses signs, spaces and empty text up front, so what can still fail below is
  // the size: 18446744073709551615 is read, one more gives no value. `parse_dollar` uses this to
  // tell a number that is too large from a word.
  if (!all_ascii_digits(digits)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// This is the same test that `read_i64` makes, range included. Text that passes here can therefore
// be read again later and dereferenced without a check, as `build_range` and `parse_postfix` do.
bool is_integer_text(std::string_view text) { return read_i64(text).has_value(); }

// The decimal grammar of a word: [+-] digits [. digits] or [+-] . digits, then
// an optional exponent. No "inf", "nan" or hex: those stay words.
bool is_decimal_float(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // One counter covers both sides of the point, so "5.", ".5" and "5.5" all pass while "." and
  // "+." stop at the zero test below.
  std::size_t digits = 0;
  while (i < text.size() && is_ascii_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && is_ascii_digit(text[i])) ++i, ++exponent;
    // An exponent mark needs at least one digit after its sign: "1e5" passes, "1e" and "1e+" do
    // not and stay words.
    if (exponent == 0) return false;
  }
  // The whole text must be used up. For "10-2" the scan stops at index 2 of 4 and the answer is
  // false, which leaves the word for `glued_operator` to look at.
  return i == text.size();
}

// A finite float of a text that passed `is_decimal_float`.
std::optional<double> finite_float(std::string_view text) {
  // `std::from_chars` takes a leading '-' but not a leading '+', so the plus is cut off first.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // A number outside the range of a double gives no value. "1e999" passes the grammar, fails here,
  // and `read_word_literal` then returns it as text.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The float test of bare list items: the decimal grammar, or "inf",
// "infinity" and "nan" in any letter case, each with an optional sign.
bool parses_as_list_float(std::string_view text) {
  // `parse_list_items` asks this about bare header names. A true answer sends the item through
  // `parse_operand` instead of keeping its spelling as text, so the two word sets here decide
  // which names miss that shortcut.
  if (is_decimal_float(text)) return true;
  std::string_view rest = text;
  if (rest.starts_with('+') || rest.starts_with('-')) rest.remove_prefix(1);
  std::string lower;
  for (char c : rest) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "inf" || lower == "infinity" || lower == "nan";
}

Operand literal(Value value) { return Operand{Operand::Literal{std::move(value)}}; }

std::unexpected<VeskoError> no_operand_here(const ParserState& state) {
  const Token* t = state.peek();
  return perr("expected a value or path in a predicate, found " + (t ? excerpt(t->shown()) : std::string("the end of the query")));
}

Result<void> read_steps(ParserState& state, std::vector<PathElement>& elements) {
  // Appends to the caller's vector, which may already hold a first step or a group. On an error
  // the steps read so far stay in it; the callers here drop the whole branch in that case.
  while (starts_step(state)) {
    auto element = nested(state, [&] { return parse_element(state); });
    if (!element) return fail(std::move(element.error()));
    elements.push_back(std::move(*element));
  }
  return {};
}

// Steps and projection after a path start.
Result<Operand> finish_anchored_path(ParserState& state, PathStart start) {
  // The anchor has been consumed by the caller. Steps and projection are both optional, so an
  // anchor standing alone is a complete path, unlike the bare '^' that `parse_root_path` refuses.
  Branch branch;
  branch.start = std::move(start);
  if (auto steps = read_steps(state, branch.elements); !steps) return fail(std::move(steps.error()));
  auto projection = parse_projection(state);
  if (!projection) return fail(std::move(projection.error()));
  branch.projection = std::move(*projection);
  return Operand{Operand::Path{std::move(branch)}};
}

// "^…" and the universal search "*//…".
Result<Operand> parse_root_path(ParserState& state) {
  // The callers stand either at '^' or at a "*" with "//" behind it, and whatever is not a caret
  // is taken for the second form. A new caller must keep to that, because the token is skipped
  // without a further look.
  const bool universal = !state.at(TokenKind::Caret);
  state.advance();
  Branch branch;
  branch.start.form = PathStart::Root{};
  if (universal) {
    // The "*" alone has been skipped, so "//" is still the current token and is read here as the
    // start of the first element. That element must pass `check_universal_step` before more steps
    // are read.
    auto first = nested(state, [&] { return parse_element(state); });
    if (!first) return fail(std::move(first.error()));
    if (auto checked = check_universal_step(*first); !checked) return fail(std::move(checked.error()));
    branch.elements.push_back(std::move(*first));
  }
  if (auto steps = read_steps(state, branch.elements); !steps) return fail(std::move(steps.error()));
  auto projection = parse_projection(state);
  if (!projection) return fail(std::move(projection.error()));
  branch.projection = std::move(*projection);
  // This can be met by the '^' form alone, since the universal form has pushed its first element
  // by now. That is why the message speaks just of '^'.
  if (branch.elements.empty() && !branch.projection) {
    return perr("'^' in operand position starts a root-anchored path;" + std::string(26, ' ') +
                "follow it with steps or a projection");
  }
  return Operand{Operand::Path{std::move(branch)}};
}

// A path with a relative start whose first element, if any, is read already.
Result<Operand> relative_path(ParserState& state, std::vector<PathElement> elements) {
  // The start keeps its default form. `parse_relative_path` adds its steps to `branch.elements`
  // through the reference and hands back the projection, so both results must end up in the same
  // branch.
  Branch branch;
  branch.elements = std::move(elements);
  auto projection = parse_relative_path(state, branch.elements);
  if (!projection) return fail(std::move(projection.error()));
  branch.projection = std::move(*projection);
  return Operand{Operand::Path{std::move(branch)}};
}

// The steps and projection of "$*" and "$$N".
Result<Operand> parse_context(ParserState& state, std::optional<std::uint64_t> index) {
  // An empty index stands for "$*", a number for "$$N". The caller has already moved past the
  // whole prefix, digits included.
  Operand::Context context;
  context.index = index;
  while (const Token* t = state.peek()) {
    const TokenKind k = t->kind();
    // This list is narrower than `starts_step`: arrows, "--" and "::" end the steps of a context
    // operand. A token kind added to one list does not reach the other, so decide for both when a
    // new step form comes in.
    const bool step = k == TokenKind::Slash || k == TokenKind::SlashSlash || k == TokenKind::Backslash ||
                      k == TokenKind::BackslashBackslash || k == TokenKind::NextSibling ||
                      k == TokenKind::PrevSibling || k == TokenKind::FollowingSiblings ||
                      k == TokenKind::PrecedingSiblings || k == TokenKind::LParen;
    if (!step) break;
    auto element = nested(state, [&] { return parse_element(state); });
    if (!element) return fail(std::move(element.error()));
    context.elements.push_back(std::move(*element));
  }
  auto projection = parse_projection(state);
  if (!projection) return fail(std::move(projection.error()));
  context.projection = std::move(*projection);
  return Operand{std::move(context)};
}

bool plain_property(const std::optional<Projection>& projection) {
  // No projection counts as plain, so "$-" and "@-" are accepted by themselves as well as with
  // "::prop".
  return !projection || projection->kind == ProjectionKind::Property;
}

// "$." forms, captures, "$*", "$$N", "$-", parameters.
Result<Operand> parse_dollar(ParserState& state) {
  state.advance();  // "$"
  constexpr std::string_view kExpected =
      "expected '.name' (a register), a capture number ('$1'), '_', '-', 'ord' or '$N' (a joined node) after '$' in an "
      "operand";
  const Token* t = state.peek();
  if (t == nullptr) return perr(std::string(kExpected));
  // Quoted names do not match, so the special words below are recognized in bare form. The tests
  // run from exact spelling to prefix: "." has to be taken before the names that start with a dot,
  // and "*" before those that start with a star.
  if (const tok::Name* name = unquoted_name_at(state)) {
    const std::string& text = name->text;
    if (text == ".") {
      state.advance();
      return Operand{Operand::Recall{RegisterRef{RegisterRef::Whole{}}}};
    }
    if (text.starts_with('.')) {
      const std::string rest = text.substr(1);
      state.advance();
      // Digits after the dot address a register by position, anything else by name: ".3" gives
      // position 3, ".age" the name "age". Digits too large for 64 bits have no position and are
      // kept as a name.
      if (auto position = read_u64(rest)) return Operand{Operand::Recall{RegisterRef{RegisterRef::Position{*position}}}};
      return Operand{Operand::Recall{RegisterRef{RegisterRef::Name{rest}}}};
    }
    if (text == "*") {
      state.advance();
      return parse_context(state, std::nullopt);
    }
    if (text.starts_with('*')) {
      const std::string rest = text.substr(1);
      return perr("'$*" + excerpt(rest) + "' is retired: the join's N-th node is '$$" + excerpt(rest) + "'");
    }
    if (text == "_") {
      state.advance();
      return Operand{Operand::Topic{}};
    }
    if (text == "ord") {
      state.advance();
      return Operand{Operand::Ordinal{}};
    }
    if (text == "ordinal") return perr("'$ordinal' is retired: write '$ord'");
    if (all_ascii_digits(text)) {
      const auto group = read_u64(text);
      // The text is known to be all digits here, so a missing value means that the number does not
      // fit 64 bits.
      if (!group) return perr("bad capture reference '$" + excerpt(text) + "'");
      if (*group == 0) {
        return perr("capture references are 1-based ('$1'); for the number 0 in parentheses write '( 0 )' or 0");
      }
      state.advance();
      return Operand{Operand::Capture{*group}};
    }
    if (text == "-") {
      state.advance();
      auto projection = parse_projection(state);
      if (!projection) return fail(std::move(projection.error()));
      // The projection is read in full first and judged afterwards, so the user sees the message
      // about edges rather than one about leftover tokens.
      if (!plain_property(*projection)) return perr("an edge carries plain properties only ($-::prop)");
      return Operand{Operand::Edge{std::move(*projection)}};
    }
    // Parameters are compared after the built-in words. A parameter called "ord" or "_" would
    // therefore be read as the built-in form and not reach this loop.
    for (const std::string& parameter : state.parameters) {
      if (parameter == text) {
        state.advance();
        return Operand{Operand::Param{text}};
      }
    }
  }
  // This is the second '$' of "$$N". `t` still points at it, so the digits are looked for one
  // token further on. The cursor moves once the number is known to be good, and then by two: the
  // '$' and the digits.
  if (t->is(TokenKind::Dollar)) {
    const tok::Name* digits = unquoted_name_at(state, 1);
    if (digits != nullptr && all_ascii_digits(digits->text)) {
      const auto position = read_u64(digits->text);
      if (!position) return perr("bad join position '$$" + excerpt(digits->text) + "'");
      state.cursor += 2;
      // Position 0 is the served node and takes the same route as the driver token in
      // `parse_primary`. Other positions become a context operand: "$$2/a" gives index 2 with one
      // step.
      if (*position == 0) {
        auto served = parse_served_path(state);
        if (!served) return fail(std::move(served.error()));
        return std::move(**served);
      }
      return parse_context(state, *position);
    }
    return perr(
        "the capsa is shared: '$.name', '$_' and '$ord' read the same register inside a body or a join condition; "
        "'_' is the served node, '$$N' a bound node, '$$.name' a mark");
  }
  // A bare name after '$' is most often a register written without its dot.
  if (const tok::Name* name = unquoted_name_at(state); name != nullptr && !name->text.empty() &&
                                                       name->text.front() != '.') {
    // A name that gets this far matched no built-in word and no parameter, so the message adds the
    // dotted spelling as a hint.
    return perr(std::string(kExpected) + ": a register is written '$." + excerpt(name->text) + "'");
  }
  return perr(std::string(kExpected));
}

// "@*", "@.", "@-", "@%(…)" and "@(…)".
Result<Operand> parse_at(ParserState& state) {
  state.advance();  // "@"
  if (const tok::Name* name = unquoted_name_at(state)) {
    if (name->text == "*") {
      state.advance();
      auto projection = parse_projection(state);
      if (!projection) return fail(std::move(projection.error()));
      return Operand{Operand::Capsae{std::move(*projection)}};
    }
    if (name->text == ".") {
      state.advance();
      return Operand{Operand::Recall{RegisterRef{RegisterRef::At{}}}};
    }
    if (name->text == "-") {
      state.advance();
      auto projection = parse_projection(state);
      if (!projection) return fail(std::move(projection.error()));
      if (!plain_property(*projection)) return perr("an edge carries plain properties only (@-::prop)");
      return Operand{Operand::Edges{std::move(*projection)}};
    }
  }
  if (state.at(TokenKind::Percent) && state.at(TokenKind::LParen, 1)) {
    // Skips just '%' because `parse_record_array` goes through `parse_table`, which expects to
    // find the '(' itself. The list case below is different: `parse_list_items` starts behind the
    // '('.
    state.advance();
    auto records = parse_record_array(state);
    if (!records) return fail(std::move(records.error()));
    return std::move(**records);
  }
  if (state.at(TokenKind::LParen)) {
    state.advance();
    // With false, bare names are not turned into text straight away; each item is a full operand,
    // so arithmetic and paths work inside "@(…)".
    auto items = parse_list_items(state, false);
    if (!items) return fail(std::move(items.error()));
    return Operand{Operand::List{std::move(*items)}};
  }
  return perr("expected '-' (arrived edges), '.' (register), or '*' (the context) after '@' in an operand");
}

// A call name: letters, digits and "_" (Unicode ones too), not starting with an ASCII digit.
bool is_call_name(std::string_view text) {
  // The UTF-8 check comes before the loop, which decodes one code point after another and moves
  // `i` by the length of each.
  if (text.empty() || is_ascii_digit(text.front()) || !utf8::valid(text)) return false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = utf8::next(text, i);
    const auto uc = static_cast<UChar32>(c);
    // ASCII is decided by plain comparisons and the Unicode library is asked from 0x80 up. There,
    // alphabetic characters and those in a number category pass. The ban on a leading digit covers
    // ASCII digits, so a digit of another script may come first.
    const bool ok = c == U'_' || (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
                    (c >= 0x80 && (u_hasBinaryProperty(uc, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(uc) & U_GC_N_MASK)));
    if (!ok) return false;
  }
  return true;
}

Result<Operand> unbox(Result<Box<Operand>> boxed) {
  // Moves the operand out of its box for the parsers that return a plain operand; an error is
  // passed on unchanged.
  if (!boxed) return fail(std::move(boxed.error()));
  return std::move(**boxed);
}

// A bare word that opens with a number and goes on with a glued '+', '*' or
// '-' and a number ('10-2', '10*2') is arithmetic written without its
// spaces, not a text; an instant ('2024-05-01') is neither.
std::optional<VeskoError> glued_operator(std::string_view text) {
  // The search starts at index 1 so that a leading sign belongs to the number: for "-10*2" it
  // finds the '*'. An operator in last place has nothing to its right, and the word then stays a
  // text.
  const std::size_t op = text.find_first_of("+*-", 1);
  if (op == std::string_view::npos || op + 1 >= text.size()) return std::nullopt;
  const std::string_view left = text.substr(0, op);
  const char after = text[op + 1];
  // '-' is common inside words, so it needs a digit or a point after it: "10-abc" stays a text.
  // '+' and '*' have no such condition, so "10*n" is reported.
  if (text[op] == '-' && !is_ascii_digit(after) && after != '.') return std::nullopt;
  const Value number = read_word_literal(left, false);
  // Both tests are needed. The left part must read as a number, which lets "a-2" through as a
  // word. For "2024-05-01" the left part is the number 2024, and the instant check is what keeps
  // the date from being reported.
  if ((!number.is_int() && !number.is_float()) || temporal::parse_instant(text).has_value()) return std::nullopt;
  std::string spaced;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Builds the corrected spelling for the message. A sign counts as an operator when a digit or
    // point stands right before it and it is not the last character. "10*-2" becomes "10 * -2":
    // the '-' follows a '*', so it stays with its number.
    const bool sign = (c == '+' || c == '*' || c == '-') && i > 0 && i + 1 < text.size() &&
                      (is_ascii_digit(text[i - 1]) || text[i - 1] == '.');
    if (sign) {
      spaced += ' ';
      spaced += c;
      spaced += ' ';
    } else {
      spaced += c;
    }
  }
  return VeskoError::parse("'" + std::string(1, text[op]) +
                           "' is an operator and takes a space on both sides: write '" + excerpt(spaced) +
                           "', or quote a text that holds it ('\"" + excerpt(text) + "\"')");
}

Result<Operand> parse_name(ParserState& state) {
  // The current token must be a name, since the result of `name_at` is used without a check.
  // `parse_primary` makes sure of that by its switch.
  const tok::Name& name = *name_at(state);
  if (name.quoted) {
    state.advance();
    return literal(read_word_literal(name.text, true));
  }
  if (name.text == "*" && state.at(TokenKind::SlashSlash, 1)) return parse_root_path(state);
  // A name directly followed by '(' is a call, and this is tested before the word is read as a
  // literal. "now" is handled here and must be closed at once; the three tokens skipped are the
  // name, '(' and ')'.
  if (state.at(TokenKind::LParen, 1) && is_call_name(name.text)) {
    if (name.text == "now") {
      if (!state.at(TokenKind::RParen, 2)) return perr("now() takes no arguments (it is the invocation instant)");
      state.cursor += 3;
      return Operand{Operand::Now{}};
    }
    return unbox(parse_call_operand(state));
  }
  Value value = read_word_literal(name.text, false);
  // Outside of arguments an identifier that reads as text may be a command word, so the decision
  // goes to `command_word_expression`. Words such as true, null or 12 have become other values by
  // now and skip this branch.
  if (state.argument_depth == 0 && value.is_text() && is_identifier(name.text)) {
    std::string word = name.text;
    state.advance();
    const Token* next = state.peek();
    const bool joins = next != nullptr && (next->is(TokenKind::Field) ||
                                           (next->is(TokenKind::Colon) && !next->as<tok::Colon>()->spaced));
    if (joins) {
      // Joins a name in two parts, "a:b", into one word. The second part must be unquoted and
      // glued to the colon. Otherwise the colon stays in the input and the first part goes on
      // alone. The cursor passes the colon and the second name together.
      if (const tok::Name* second = unquoted_name_at(state, 1); second != nullptr && second->glued) {
        word += ':' + second->text;
        state.cursor += 2;
      }
    }
    return unbox(command_word_expression(state, std::move(word)));
  }
  // Asked for text alone, because a word like "1e-5" holds a '-' but has already been read as a
  // number.
  if (value.is_text()) {
    if (auto glued = glued_operator(name.text)) return fail(std::move(*glued));
  }
  state.advance();
  return literal(std::move(value));
}

Result<Operand> parse_interp(ParserState& state) {
  // The pieces are copied, so the loop does not depend on the token it came from while
  // `parse_hole` works on the same state.
  const InterpPieces pieces = state.peek()->as<tok::Interp>()->pieces;
  state.advance();
  Operand::Interp interp;
  for (const InterpPiece& piece : pieces) {
    // Text pieces are taken over as they are. A hole carries its source text, which `parse_hole`
    // turns into a part; the order of the pieces is the order of the parts.
    if (piece.kind == InterpPiece::Kind::Text) {
      interp.parts.emplace_back().form.emplace<InterpPart::Text>(InterpPart::Text{piece.text});
      continue;
    }
    auto hole = parse_hole(state, piece.text);
    if (!hole) return fail(std::move(hole.error()));
    interp.parts.push_back(std::move(*hole));
  }
  return Operand{std::move(interp)};
}

Result<Operand> parse_primary(ParserState& state) {
  // Picks the form by the first token. Cases that advance before calling do so because the called
  // parser starts behind that token; the others leave it in place. Keep the two apart when a case
  // is added.
  const Token* t = state.peek();
  if (t == nullptr) return no_operand_here(state);
  switch (t->kind()) {
    case TokenKind::Slash:
    case TokenKind::SlashSlash:
    case TokenKind::Backslash:
    case TokenKind::BackslashBackslash:
    case TokenKind::NextSibling:
    case TokenKind::PrevSibling:
    case TokenKind::FollowingSiblings:
    case TokenKind::PrecedingSiblings:
    case TokenKind::ArrowOut:
    case TokenKind::ArrowIn:
    case TokenKind::DashDash:
      // Nothing is consumed here: the axis token is still current and is read as part of the first
      // step.
      return relative_path(state, {});
    case TokenKind::Gt:
    case TokenKind::Lt:
    case TokenKind::Resolve:
    case TokenKind::ReverseResolve: {
      // A '>' or '<' with spaces around it does not open a path, so it is refused as an operand.
      // The tight form, as in "<-link" or ">a", is read as a step.
      if ((t->is(TokenKind::Gt) && t->as<tok::Gt>()->spaced) || (t->is(TokenKind::Lt) && t->as<tok::Lt>()->spaced)) {
        return no_operand_here(state);
      }
      // The first step is read here because `starts_step` does not list these four tokens.
      // `relative_path` then receives it as the head of the path.
      auto first = nested(state, [&] { return parse_element(state); });
      if (!first) return fail(std::move(first.error()));
      std::vector<PathElement> elements;
      elements.push_back(std::move(*first));
      return relative_path(state, std::move(elements));
    }
    case TokenKind::Caret:
      return parse_root_path(state);
    case TokenKind::Hash:
      state.advance();
      return unbox(parse_table(state));
    case TokenKind::Dollar:
      return parse_dollar(state);
    case TokenKind::ColonColon:
      // "::name" with a resolve token behind it is a step. Without one it is a projection on the
      // current node, which the next case reads.
      if (starts_step(state)) return relative_path(state, {});
      [[fallthrough]];
    case TokenKind::ColonColonColon:
    case TokenKind::SemiSemiSemi: {
      auto projection = parse_projection(state);
      if (!projection) return fail(std::move(projection.error()));
      // A path of no steps: the start keeps its default form and the projection does all the work.
      Branch branch;
      branch.projection = std::move(*projection);
      return Operand{Operand::Path{std::move(branch)}};
    }
    case TokenKind::MarkOpen:
    case TokenKind::IdAnchorOpen: {
      // An id anchor passes at once, while a mark needs the longer look of `peek_mark_anchor`.
      // Refusing here keeps `parse_anchor` from running on text that merely begins like a mark.
      if (!starts_anchor(state)) return no_operand_here(state);
      PathStart start;
      auto anchored = parse_anchor(state, start);
      if (!anchored) return fail(std::move(anchored.error()));
      return finish_anchored_path(state, std::move(start));
    }
    case TokenKind::Driver:
      state.advance();
      return unbox(parse_served_path(state));
    case TokenKind::At:
      return parse_at(state);
    case TokenKind::Percent:
      if (!state.at(TokenKind::LParen, 1)) return no_operand_here(state);
      state.advance();
      return unbox(parse_record_operand(state));
    case TokenKind::Amp:
      return unbox(parse_fragment_operand(state));
    case TokenKind::PercentPlus:
      state.advance();
      return Operand{Operand::Captures{}};
    case TokenKind::Regex: {
      // A regex in operand position becomes an ordinary text value holding its pattern. The
      // pattern is read before the cursor moves on.
      Operand regex = literal(Value::of_text(t->as<tok::Regex>()->pattern));
      state.advance();
      return regex;
    }
    case TokenKind::Name:
      return parse_name(state);
    case TokenKind::Interp:
      return parse_interp(state);
    default:
      return no_operand_here(state);
  }
}

// ---- Ranges ------------------------------------------------------------------

std::vector<std::string_view> split_dots(std::string_view text) {
  // The result has at least one part, and empty parts are kept: "5..2" gives "5" and "2", "5.."
  // gives "5" and "", and empty text gives one empty part. The range code depends on both facts.
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t dots = text.find("..");
    if (dots == std::string_view::npos) {
      parts.push_back(text);
      return parts;
    }
    parts.push_back(text.substr(0, dots));
    text.remove_prefix(dots + 2);
  }
}

// "1..5", "-3..3", "1..10..2", "1..": the parts after an integer start, or
// none when the name is no range.
std::optional<std::vector<std::string>> integer_range_parts(std::string_view text) {
  // "1..10..2" has the start "1" and the parts "10" and "2". "1.." has one empty part, which tells
  // `build_range` to expect a bound in parentheses. "a..b" and "1..2.5" are no ranges and are read
  // as ordinary words.
  const std::size_t dots = text.find("..");
  if (dots == std::string_view::npos || !is_integer_text(text.substr(0, dots))) return std::nullopt;
  const auto rest = split_dots(text.substr(dots + 2));
  if (rest.size() > 2) return std::nullopt;
  std::vector<std::string> parts;
  for (std::string_view part : rest) {
    if (!part.empty() && !is_integer_text(part)) return std::nullopt;
    parts.emplace_back(part);
  }
  return parts;
}

// "..5", "..", "..5..2" after a parenthesized start: the parts, or none.
std::optional<std::vector<std::string>> continued_range_parts(const ParserState& state) {
  // Unlike `integer_range_parts`, this sets no limit on the number of parts. "(n)..1..2..3" comes
  // through with three, and `build_range` reports it.
  const tok::Name* name = unquoted_name_at(state);
  if (name == nullptr || name->text.size() < 2 || !name->text.starts_with("..")) return std::nullopt;
  std::vector<std::string> parts;
  for (std::string_view part : split_dots(std::string_view(name->text).substr(2))) {
    if (!part.empty() && !is_integer_text(part)) return std::nullopt;
    parts.emplace_back(part);
  }
  return parts;
}

Result<Operand> build_range(ParserState& state, Operand start, std::vector<std::string> parts) {
  // Each part is an integer or empty, as the callers have checked, so the conversion below can be
  // dereferenced. An empty part takes its bound from the parentheses that follow in the input. The
  // loop reads `parts.size()` again on each turn because the list can grow.
  std::vector<Box<Operand>> bounds;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!parts[i].empty()) {
      bounds.push_back(box(literal(Value::of_int(*read_i64(parts[i])))));
      continue;
    }
    if (!state.at(TokenKind::LParen)) {
      return perr("a range's bound is an integer or a parenthesized expression: 1..5, 1..(n + 1)");
    }
    state.advance();
    auto bound = parse_operand(state);
    if (!bound) return fail(std::move(bound.error()));
    if (auto closed = expect(state, Token(tok::RParen{}), "')' to close the range's bound"); !closed) {
      return fail(std::move(closed.error()));
    }
    // Must be worked out before the push, since it depends on `bounds` being empty. It holds when
    // the bound just read is the range's end and no step has been written yet.
    const bool was_end = bounds.empty() && i + 1 == parts.size();
    bounds.push_back(std::move(*bound));
    if (was_end) {
      const tok::Name* name = unquoted_name_at(state);
      // A step behind a parenthesized end is a token of its own. For "1..(n)..2" the parts start
      // as one empty string; after the ')' the token "..2" adds "2", and the next turn reads it as
      // the step. "..(m)" adds an empty part and so asks for another pair of parentheses.
      if (name != nullptr && name->text.size() >= 2 && name->text.starts_with("..")) {
        const std::string_view rest = std::string_view(name->text).substr(2);
        if (rest.empty() || is_integer_text(rest)) {
          parts.emplace_back(rest);
          state.advance();
        }
      }
    }
  }
  if (bounds.size() >= 3) return perr("a range has at most three parts: start..end..step");
  // There is at least one bound here, because the part lists are never empty and each part has
  // either added a bound or returned an error.
  Operand::Range range;
  range.start = box(std::move(start));
  range.end = std::move(bounds[0]);
  if (bounds.size() == 2) range.step = std::move(bounds[1]);
  return Operand{std::move(range)};
}

// ---- Groups and postfix reads -------------------------------------------------

std::string written_anchor(const PathStart& start) {
  // Spells a mark anchor the way the query should have it, for the message in
  // `parse_group_operand`. Other start forms give an empty string.
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, PathStart::MarkByName>) {
          return "$$." + s.name;
        } else if constexpr (std::is_same_v<S, PathStart::MarkByPosition>) {
          return "$$." + std::to_string(s.position);
        } else if constexpr (std::is_same_v<S, PathStart::LastMark>) {
          return "$$.";
        } else if constexpr (std::is_same_v<S, PathStart::AllMarks>) {
          return "((@))";
        } else if constexpr (std::is_same_v<S, PathStart::AllMarksNamed>) {
          return "((@" + s.name + "))";
        } else {
          return {};
        }
      },
      start.form);
}

// A path group "(/a|/b)/c" read tentatively; none (cursor and depth back
// where they were) when the text is no path group.
Result<std::optional<Operand>> try_path_group(ParserState& state) {
  const std::size_t start = state.cursor;
  // Remembers by token index which groups have failed as paths. An inner group is met again
  // whenever an outer one is reread as an expression; without this memory each level of
  // parentheses would repeat the attempts of the levels inside it.
  if (start < state.failed_path_groups.size() && state.failed_path_groups[start]) return std::optional<Operand>{};
  // The attempt can return early from deep inside, so these counters are restored by hand after a
  // failure. If the attempt comes to raise another counter, it has to be saved here and put back
  // below as well.
  const std::uint32_t depth = state.depth;
  const std::uint32_t paren_depth = state.paren_depth;
  const std::uint32_t bracket_depth = state.bracket_depth;
  const std::uint32_t subquery_depth = state.subquery_depth;
  auto attempt = [&]() -> Result<Operand> {
    auto group = parse_group(state, nullptr);
    if (!group) return fail(std::move(group.error()));
    Branch branch;
    branch.elements.push_back(std::move(*group));
    if (auto steps = read_steps(state, branch.elements); !steps) return fail(std::move(steps.error()));
    auto projection = parse_projection(state);
    if (!projection) return fail(std::move(projection.error()));
    branch.projection = std::move(*projection);
    return Operand{Operand::Path{std::move(branch)}};
  };
  auto path = attempt();
  if (path) return std::optional<Operand>(std::move(*path));
  // Past the nesting limit the expression reading fails the same way;
  // retrying it at every level would multiply the work.
  if (is_nesting_error(path.error())) return fail(std::move(path.error()));
  // A failed reading may stop with counters raised; the group is read afresh.
  state.cursor = start;
  state.depth = depth;
  state.paren_depth = paren_depth;
  state.bracket_depth = bracket_depth;
  state.subquery_depth = subquery_depth;
  // Sized once to the full token list. `start` is the index of an existing token, so the write
  // below stays inside it.
  if (state.failed_path_groups.size() < state.tokens.size()) state.failed_path_groups.resize(state.tokens.size());
  state.failed_path_groups[start] = true;
  return std::optional<Operand>{};
}

Result<Operand> parse_group_operand(ParserState& state) {
  // Comes first, since a mark anchor inside single parentheses would otherwise be tried as a path
  // group or an expression and end in a less helpful message.
  if (auto anchor = peek_mark_anchor(state)) {
    return perr("a mark anchor is a node: write '" + excerpt(written_anchor(anchor->first)) +
                "' (single parentheses are the value side)");
  }
  // After "(" a ':' reads a field of the topic, as in "(:age + 1)". That cannot be a path group,
  // so the attempt is skipped and the expression reading starts at once.
  if (!state.at(TokenKind::Field, 1)) {
    auto path = try_path_group(state);
    if (!path) return fail(std::move(path.error()));
    if (*path) return std::move(**path);
  }
  state.advance();  // "("
  auto content = parse_expression(state);
  if (!content) return fail(std::move(content.error()));
  // A pipe written inside the parentheses belongs to the group, so it is read before the ')' is
  // expected.
  auto tail = parse_expression_pipe(state);
  if (!tail) return fail(std::move(tail.error()));
  if (auto closed = expect(state, Token(tok::RParen{}), "')' to close a group"); !closed) {
    return fail(std::move(closed.error()));
  }
  // A group with a pipe returns here, before the range check. "(n)..5" is therefore continued as a
  // range while a piped group is not.
  if (!tail->empty()) return Operand{Operand::Piped{std::move(*tail), std::move(*content)}};
  if (auto parts = continued_range_parts(state)) {
    state.advance();
    return build_range(state, std::move(**content), std::move(*parts));
  }
  return std::move(**content);
}

std::optional<RegisterRef> capsa_register(std::string_view text) {
  // The four whole forms are matched by full spelling first. The general rule below drops the
  // leading character and would turn "@." into a register named ".".
  if (text == ".") return RegisterRef{RegisterRef::Whole{}};
  if (text == "@.") return RegisterRef{RegisterRef::At{}};
  if (text == "%.") return RegisterRef{RegisterRef::View{}};
  if (text == "%%.") return RegisterRef{RegisterRef::DoubleView{}};
  if (text.empty()) return std::nullopt;
  std::size_t first = 0;
  // Drops the first code point, whatever its length in bytes. Of the rest, ".3" and ".+3" both
  // give position 3, and ".age" gives the name "age".
  utf8::next(text, first);
  std::string_view rest = text.substr(first);
  std::string_view digits = rest.starts_with('+') ? rest.substr(1) : rest;
  if (auto position = read_u64(digits)) return RegisterRef{RegisterRef::Position{*position}};
  return RegisterRef{RegisterRef::Name{std::string(rest)}};
}

bool is_node_path(const Operand& base) {
  // A projection turns nodes into values, so a path or context that has one is no longer a node.
  // An outer operand is looked through one level, may be empty, and counts when it wraps a path.
  if (const auto* path = std::get_if<Operand::Path>(&base.form)) return !path->branch.projection;
  if (const auto* context = std::get_if<Operand::Context>(&base.form)) return !context->projection;
  if (const auto* outer = std::get_if<Operand::Outer>(&base.form)) {
    const auto* path = outer->operand ? std::get_if<Operand::Path>(&outer->operand->form) : nullptr;
    return path != nullptr && !path->branch.projection;
  }
  return false;
}

std::optional<std::int64_t> position_bound(std::string_view text) { return read_i64(text); }

Result<IndexPart> parse_index_part(ParserState& state) {
  const tok::Name* name = name_at(state);
  if (name == nullptr) {
    return perr(
        "brackets on a value hold an index: a position ([2]), a range ([2..4], [..3]), or a column name ([\"age\"]); "
        "a condition on a value is not read");
  }
  const std::string text = name->text;
  const bool quoted = name->quoted;
  state.advance();
  // A quoted name is a column whatever comes next; a wrong token behind it is caught when the
  // caller expects the ']'. That keeps "2" in quotes a column name and 2 without them a position.
  if (quoted) return IndexPart{IndexPart::Column{text}};
  auto not_an_index = [&text] {
    return perr("'[" + excerpt(text) +
                "…]' on a value is not an index: a position, a range or a quoted column name indexes a value; a "
                "condition on a value is not read (write the filter on the pipe, '| [cond]')");
  };
  // An unquoted word must be the whole index part. In "[age > 3]" the word is followed by
  // something else, so the message points to the filter on the pipe.
  if (!(state.at(TokenKind::RBracket) || state.at(TokenKind::Comma) || state.at(TokenKind::Semi))) {
    return not_an_index();
  }
  // Signs are accepted, so "-1" becomes position -1 here.
  if (auto position = read_i64(text)) return IndexPart{IndexPart::Position{*position}};
  if (const std::size_t dots = text.find(".."); dots != std::string::npos) {
    IndexPart::Range range;
    // Splits at the first "..": "2..4" sets both bounds, "..3" leaves the start unset and ".."
    // leaves both unset. "1..2..3" has the right side "2..3", which is no integer, and is refused.
    const std::string_view sides[] = {std::string_view(text).substr(0, dots), std::string_view(text).substr(dots + 2)};
    std::optional<std::int64_t>* bounds[] = {&range.start, &range.end};
    for (int i = 0; i < 2; ++i) {
      if (sides[i].empty()) continue;
      *bounds[i] = position_bound(sides[i]);
      if (!*bounds[i]) return perr("'" + excerpt(text) + "' is not a range of positions");
    }
    return IndexPart{range};
  }
  return not_an_index();
}

Result<Operand> parse_postfix_reads(ParserState& state, Operand base) {
  // The reads come in a fixed order: at most one capsa register, then indexes and fields in any
  // mix, then provenance keys. After the first ":::key" no further index or field is taken by this
  // method.
  if (const Token* t = state.peek(); t != nullptr && t->is(TokenKind::Capsa)) {
    const std::string text = t->as<tok::Capsa>()->path;
    if (!is_node_path(base)) {
      return perr("':" + excerpt(text) +
                  "' reads the register of the capsa standing at a node: write it after a node path (<-link:" +
                  excerpt(text) + ", \\/*:" + excerpt(text) + ")");
    }
    auto reg = capsa_register(text);
    if (!reg) return perr("':" + excerpt(text) +
                          "' reads the register of the capsa standing at a node: write it after a node path (<-link:" +
                          excerpt(text) + ", \\/*:" + excerpt(text) + ")");
    state.advance();
    base = Operand{Operand::PeerReg{std::move(*reg), box(std::move(base))}};
  }
  while (true) {
    // The kind is looked up again on each turn because `base` is wrapped by each read. "$.a[1]:b"
    // becomes a field of an index of a recall.
    const OperandKind kind = base.kind();
    // After a path, a context or a pattern '[' is not taken for an index. The bracket stays in the
    // input for whoever called.
    if (state.at(TokenKind::LBracket) && kind != OperandKind::Pattern && kind != OperandKind::Path &&
        kind != OperandKind::Context) {
      state.advance();
      auto first = parse_index_part(state);
      if (!first) return fail(std::move(first.error()));
      std::optional<IndexPart> second;
      if (state.at(TokenKind::Comma) || state.at(TokenKind::Semi)) {
        state.advance();
        auto part = parse_index_part(state);
        if (!part) return fail(std::move(part.error()));
        second = std::move(*part);
      }
      if (auto closed = expect(state, Token(tok::RBracket{}), "']' to close the index"); !closed) {
        return fail(std::move(closed.error()));
      }
      base = Operand{Operand::Index{std::move(*first), std::move(second), box(std::move(base))}};
      continue;
    }
    if (state.at(TokenKind::Field)) {
      state.advance();
      const tok::Name* name = name_at(state);
      if (name == nullptr) return perr("expected a field name after ':'");
      const std::string field = name->text;
      state.advance();
      // A path that ends in a node has properties and not record fields, so the message offers
      // "::". With a projection the path gives a value, and ':' may then read a field of it.
      if (const auto* path = std::get_if<Operand::Path>(&base.form); path && !path->branch.projection) {
        return perr("':" + excerpt(field) + "' reads a record's field; a node's property is '::" + excerpt(field) +
                    "'");
      }
      base = Operand{Operand::Field{field, box(std::move(base))}};
      continue;
    }
    break;
  }
  while (state.at(TokenKind::ColonColonColon)) {
    const OperandKind kind = base.kind();
    // The list includes `ValueMeta`, so keys can follow each other. An indexed value is not in it:
    // "$.a[1]:::k" is refused.
    const bool carries = kind == OperandKind::Recall || kind == OperandKind::Topic || kind == OperandKind::Field ||
                         kind == OperandKind::ValueMeta || kind == OperandKind::PeerReg || kind == OperandKind::Piped;
    if (!carries) {
      return perr(
          "':::key' after a value reads its provenance: write it after a register value ($.name), the topic ($_), "
          "or a record field");
    }
    state.advance();
    auto key = read_key(state);
    if (!key) return perr("value provenance `:::` needs a key");
    base = Operand{Operand::ValueMeta{std::move(*key), box(std::move(base))}};
  }
  return base;
}

Result<Operand> parse_postfix(ParserState& state) {
  // A leading ':' reads from the topic, so ":age" is built as a field of '$_'. The token is left
  // in place for the postfix loop to consume.
  if (state.at(TokenKind::Field)) return parse_postfix_reads(state, Operand{Operand::Topic{}});
  if (const tok::Name* name = unquoted_name_at(state)) {
    // A range such as "1..5" is one name token, so it has to be tested before the word is handed
    // to `parse_primary`.
    if (auto parts = integer_range_parts(name->text)) {
      const std::size_t dots = name->text.find("..");
      // The start has just been proven an integer by `integer_range_parts`, so the result can be
      // dereferenced. It is taken from the token before the cursor moves.
      Operand start = literal(Value::of_int(*read_i64(std::string_view(name->text).substr(0, dots))));
      state.advance();
      auto range = build_range(state, std::move(start), std::move(*parts));
      if (!range) return range;
      return parse_postfix_reads(state, std::move(*range));
    }
  }
  Result<Operand> base = [&]() -> Result<Operand> {
    if (state.at(TokenKind::LParen)) return parse_group_operand(state);
    if (unquoted_name_is(state, "-")) {
      state.advance();
      // The minus covers one operand together with its postfix reads but not a product: "- $.a[1]
      // * 2" negates the indexed value and then multiplies.
      auto inner = nested(state, [&] { return parse_postfix(state); });
      if (!inner) return inner;
      return Operand{Operand::Neg{box(std::move(*inner))}};
    }
    if (unquoted_name_is(state, "x")) {
      const Token* next = state.peek(1);
      // A bare "x" with a separator or closing token behind it is passed on as a word. With
      // anything else behind it, the end of the query included, it is taken for a misplaced
      // operator.
      const bool closes = next != nullptr &&
                          (next->is(TokenKind::AppendPipe) || next->is(TokenKind::Pipe) || next->is(TokenKind::RBracket) ||
                           next->is(TokenKind::RParen) || next->is(TokenKind::Comma) || next->is(TokenKind::Semi));
      if (!closes) {
        return perr(
            "'x' is the matrix product and stands between two operands; the string is written quoted (\"x\")");
      }
    }
    return parse_primary(state);
  }();
  if (!base) return base;
  return parse_postfix_reads(state, std::move(*base));
}

std::optional<ArithOp> product_operator(const ParserState& state) {
  // Asked once an operand has been read, so a "div" or "x" seen here stands between operands. A
  // quoted name is no operator.
  const tok::Name* name = unquoted_name_at(state);
  if (name == nullptr) return std::nullopt;
  if (name->text == "*") return ArithOp::Mul;
  if (name->text == "x") return ArithOp::MatMul;
  if (name->text == "div") return ArithOp::Div;
  if (name->text == "idiv") return ArithOp::IDiv;
  if (name->text == "mod") return ArithOp::Mod;
  return std::nullopt;
}

Result<Operand> parse_product(ParserState& state, Operand left) {
  // The right side is a single postfix operand, which makes the level group to the left: "8 div 4
  // div 2" is (8 div 4) div 2, so 1.
  while (auto op = product_operator(state)) {
    state.advance();
    auto right = nested(state, [&] { return parse_postfix(state); });
    if (!right) return right;
    left = Operand{Operand::Arith{box(std::move(left)), box(std::move(*right)), *op}};
  }
  return left;
}

// The last character of the operand's query text, found along its right
// edge without writing chains that may be long.
char last_written_char(const Operand& operand) {
  const Operand* o = &operand;
  while (true) {
    if (const auto* arith = std::get_if<Operand::Arith>(&o->form)) {
      const Operand& right = *arith->right;
      if (const auto* inner = std::get_if<Operand::Arith>(&right.form)) {
        // A right operand that is itself arithmetic is written without parentheses just when a
        // product stands under a sum: "a + b * c" goes on to c. In "a * (b + c)", "a * (b * c)"
        // and "a - (b - c)" the last character is ')'.
        const bool low_parent = arith->op == ArithOp::Add || arith->op == ArithOp::Sub;
        const bool low_child = inner->op == ArithOp::Add || inner->op == ArithOp::Sub;
        if (!low_parent || low_child) return ')';
      }
      o = &right;
      continue;
    }
    if (const auto* neg = std::get_if<Operand::Neg>(&o->form)) {
      if (neg->operand->kind() == OperandKind::Arith) return ')';
      o = neg->operand.get();
      continue;
    }
    if (o->kind() == OperandKind::Index) return ']';
    if (const auto* field = std::get_if<Operand::Field>(&o->form); field && !field->name.empty()) {
      return field->name.back();
    }
    if (const auto* meta = std::get_if<Operand::ValueMeta>(&o->form); meta && !meta->key.empty()) {
      return meta->key.back();
    }
    // The forms not handled above are written out in full and their last character is taken. An
    // empty text gives a zero character, which matches no operator in `parse_sum`.
    const std::string text = unparse::write_operand(*o);
    return text.empty() ? '\0' : text.back();
  }
}

Result<Operand> parse_sum(ParserState& state, Operand left) {
  while (const tok::Name* name = unquoted_name_at(state)) {
    const std::string& text = name->text;
    if (text == "+" || text == "-") {
      const ArithOp op = text == "+" ? ArithOp::Add : ArithOp::Sub;
      state.advance();
      auto right = nested(state, [&] { return parse_postfix(state); });
      if (!right) return right;
      // The right side takes in its whole product before it is added, which gives '*' its higher
      // rank: "1 + 2 * 3" becomes 1 + (2 * 3). Sums group to the left, so "9 - 4 - 2" is (9 - 4) -
      // 2 and gives 3.
      auto product = parse_product(state, std::move(*right));
      if (!product) return product;
      left = Operand{Operand::Arith{box(std::move(left)), box(std::move(*product)), op}};
      continue;
    }
    if (name->glued || text.empty()) break;
    const char c = text.front();
    auto spacing = [](char op) {
      const std::string o(1, op);
      return perr("'" + o + "' is an operator and takes a space on both sides: write ' " + o + " '");
    };
    // A word that follows a complete operand and begins with an operator and a number, as in "3
    // -2", is reported as missing a space instead of being left over for the caller.
    if ((c == '*' || c == '+' || c == '-') && text.size() > 1 && (text[1] == '.' || is_ascii_digit(text[1]))) {
      return spacing(c);
    }
    if (c == '.' || is_ascii_digit(c)) {
      // The reverse case: the operator is stuck to the operand on the left. With a field named
      // "price*" and a 2 after it, the last character is '*', and the message names that operator.
      const char last = last_written_char(left);
      if (last == '*' || last == '+' || last == '-') return spacing(last);
    }
    break;
  }
  return left;
}

}  // namespace

// An optional sign and ASCII digits that fit a signed 64-bit integer (a lone
// sign is not one).
std::optional<std::int64_t> read_i64(std::string_view text) {
  const bool signed_text = !text.empty() && (text.front() == '+' || text.front() == '-');
  // Refuses empty text and a lone sign. This also makes the `front()` call below valid, since at
  // least one character is left by then.
  if (text.size() == (signed_text ? 1u : 0u)) return std::nullopt;
  for (std::size_t i = signed_text ? 1 : 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits are already checked, so a failure here means the range. 9223372036854775807 is
  // read, one more gives no value, and `read_word_literal` goes on to try a float.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// ---- Entry points -----------------------------------------------------------------

Result<Box<Operand>> parse_operand(ParserState& state) {
  // The levels run from the tightest to the loosest, each taking the result of the one before as
  // its left side. For "2 * 3 + 1" the first reads 2, the second makes 2 * 3, and the third adds
  // 1. Swapping the calls would change how operators bind.
  auto first = nested(state, [&] { return parse_postfix(state); });
  if (!first) return fail(std::move(first.error()));
  auto product = parse_product(state, std::move(*first));
  if (!product) return fail(std::move(product.error()));
  auto sum = parse_sum(state, std::move(*product));
  if (!sum) return fail(std::move(sum.error()));
  return box(std::move(*sum));
}

bool starts_anchor(const ParserState& state) {
  if (state.at(TokenKind::IdAnchorOpen)) return true;
  return state.at(TokenKind::MarkOpen) && peek_mark_anchor(state).has_value();
}

Value read_word_literal(std::string_view text, bool quoted) {
  // Quoting turns off all conversion: "12" and "true" in quotes are texts.
  if (quoted) return Value::of_text(text);
  if (text == "true") return Value::of_bool(true);
  if (text == "false") return Value::of_bool(false);
  if (text == "null") return Value::null();
  // Grouped numbers: "1_000", "1,5", "-2.5".
  std::string_view body = text.starts_with('-') ? text.substr(1) : text;
  // A leading '-' is accepted here but a '+' is not. So "+5" is read further down by `read_i64`,
  // while "+1_000" matches no number form and stays a text.
  if (!body.empty() && is_ascii_digit(body.front())) {
    std::string normal = text.starts_with('-') ? "-" : "";
    bool point = false;
    bool grouped = true;
    for (std::size_t i = 0; i < body.size() && grouped; ++i) {
      const char c = body[i];
      // Each separator needs a digit after it, and one decimal mark is allowed in all. "-2,5" is
      // rebuilt as "-2.5" and "1_000" as "1000", but "1,2,3" fails at its second comma and ends as
      // a text.
      const bool digit_after = i + 1 < body.size() && is_ascii_digit(body[i + 1]);
      if (is_ascii_digit(c)) {
        normal += c;
      } else if ((c == ',' || c == '.') && digit_after && !point) {
        normal += '.';
        point = true;
      } else if (c == '_' && i > 0 && is_ascii_digit(body[i - 1]) && digit_after) {
        // a digit-group separator: dropped
      } else {
        grouped = false;
      }
    }
    if (grouped) {
      if (auto integer = read_i64(normal)) return Value::of_int(*integer);
      if (auto real = finite_float(normal)) {
        // With no point and no 64-bit integer, the word was an integer that is too large. It is
        // noted in its original spelling and goes on as a float: 9223372036854775808 takes this
        // way.
        if (!point) WideLiteralWatch::note(text);
        return Value::of_float(*real);
      }
    }
  }
  if (auto integer = read_i64(text)) return Value::of_int(*integer);
  if (!text.empty() && (is_ascii_digit(text.front()) || text.front() == '+' || text.front() == '-' ||
                        text.front() == '.') &&
      is_decimal_float(text)) {
    if (auto real = finite_float(text)) {
      // Digits alone that no 64-bit integer holds: the nearest real, said.
      const std::string_view digits = text.front() == '+' || text.front() == '-' ? text.substr(1) : text;
      // The grouped branch has already dealt with plain and negative digits whose float is finite,
      // so this catches the ones with a plus sign, such as "+9223372036854775808".
      if (all_ascii_digits(digits)) WideLiteralWatch::note(text);
      return Value::of_float(*real);
    }
  }
  return Value::of_text(text);
}

// ---- Composite literals --------------------------------------------------------------

Result<std::vector<Box<Operand>>> parse_list_items(ParserState& state, bool bare_names_as_text) {
  std::vector<Box<Operand>> items;
  while (true) {
    // The cursor starts behind the '(' and ends behind the ')'. As the closing test opens each
    // turn, an empty list and a separator before the ')' are both accepted. The row and table
    // loops below work the same way.
    if (state.at(TokenKind::RParen)) {
      state.advance();
      return items;
    }
    const tok::Name* bare = unquoted_name_at(state);
    // In header mode a bare name that fills the whole item keeps its spelling: true becomes the
    // text "true" and "1_000" keeps its underscore. Words that look like floats take the operand
    // route and come back as numbers.
    if (bare_names_as_text && bare != nullptr &&
        (state.at(TokenKind::RParen, 1) || state.at(TokenKind::Comma, 1) || state.at(TokenKind::Semi, 1)) &&
        !parses_as_list_float(bare->text)) {
      items.push_back(box(literal(Value::of_text(bare->text))));
      state.advance();
    } else {
      auto item = parse_operand(state);
      if (!item) return fail(std::move(item.error()));
      items.push_back(std::move(*item));
    }
    if (state.at(TokenKind::Comma) || state.at(TokenKind::Semi)) {
      state.advance();
    } else if (!state.at(TokenKind::RParen)) {
      return perr("a list literal separates its items with ';': @(a; b)");
    }
  }
}

Result<std::vector<RowItem>> parse_row_items(ParserState& state) {
  std::vector<RowItem> items;
  while (true) {
    if (state.at(TokenKind::RParen)) {
      state.advance();
      return items;
    }
    RowItem item;
    // "name = value" gives the item a name, which may be quoted. One token of lookahead decides
    // it, and the cursor then passes both the name and the '='. Without the '=' the name is read
    // as the value itself.
    if (const tok::Name* name = name_at(state); name != nullptr && state.at(TokenKind::Eq, 1)) {
      item.name = name->text;
      state.cursor += 2;
    }
    auto value = parse_operand(state);
    if (!value) return fail(std::move(value.error()));
    item.value = std::move(*value);
    items.push_back(std::move(item));
    if (state.at(TokenKind::Comma) || state.at(TokenKind::Semi)) {
      state.advance();
    } else if (!state.at(TokenKind::RParen)) {
      return perr("a table row separates its items with ';': %(\"Rirevi\"; 22)");
    }
  }
}

Result<Box<Operand>> parse_table(ParserState& state) {
  // The '#' is already consumed by the caller, and the '(' is expected here. `parse_record_array`
  // arrives at the same place after "@%".
  if (auto open = expect(state, Token(tok::LParen{}), "'(' after '#'"); !open) return fail(std::move(open.error()));
  constexpr std::string_view kShape =
      "a table holds record rows %(…) after an optional header list of names: #(@(name; age); %(\"Rirevi\"; 22)), "
      "or #(%(1; 2); %(3; 4)) for an array";
  Operand::Table table;
  bool first = true;
  while (true) {
    if (state.at(TokenKind::RParen)) {
      state.advance();
      return box(Operand{std::move(table)});
    }
    // A row needs at least an opener and its '(', so with fewer than two tokens left the general
    // message about the table's shape is given.
    if (state.peek(1) == nullptr) return perr(std::string(kShape));
    if (state.at(TokenKind::Percent) && state.at(TokenKind::LParen, 1)) {
      state.cursor += 2;
      auto items = parse_row_items(state);
      if (!items) return fail(std::move(items.error()));
      table.rows.push_back(TableRow{TableRow::RecordRow{std::move(*items)}});
    } else if (state.at(TokenKind::At) && state.at(TokenKind::LParen, 1)) {
      // `first` is cleared after the header and after any row, so a second "@(…)" is refused as
      // well as one that follows a record.
      if (!first) {
        return perr(
            "a table's rows are records: write %(3; 4), not @(3; 4); only the header, standing first, is a list "
            "(#(@(name; age); %(\"Rirevi\"; 22)))");
      }
      state.cursor += 2;
      auto names = parse_list_items(state, true);
      if (!names) return fail(std::move(names.error()));
      std::vector<std::string> header;
      for (const Box<Operand>& item : *names) {
        const auto* lit = std::get_if<Operand::Literal>(&item->form);
        if (lit == nullptr || !(lit->value.is_text() || lit->value.is_int() || lit->value.is_float())) {
          return perr(
              "a table's header is a list of names, bare or quoted (#(@(name; age); …)); a value computed there "
              "names nothing");
        }
        // Header names end up as strings. A bare 2024 looks like a float, is read as the integer
        // 2024 and is turned back into its display text.
        header.push_back(lit->value.is_text() ? std::string(lit->value.text()) : value::display_text(lit->value));
      }
      // Set even when the list is empty, so "#(@())" has a header of no names.
      // `parse_record_array` tests that the header is present, not that it holds anything.
      table.header = std::move(header);
    } else {
      return perr(std::string(kShape));
    }
    first = false;
    if (state.at(TokenKind::Comma) || state.at(TokenKind::Semi)) {
      state.advance();
    } else if (!state.at(TokenKind::RParen)) {
      return perr("a table separates its rows with ';': #(%(1; 2); %(3; 4))");
    }
  }
}

Result<Box<Operand>> parse_record_array(ParserState& state) {
  auto read = parse_table(state);
  if (!read) return read;
  // A successful `parse_table` returns a table in each case, so the access cannot hit another
  // form. The same holds for the rows below, which it builds as record rows.
  auto& table = std::get<Operand::Table>((*read)->form);
  if (!table.header) {
    return perr("the record array opens with its header list: @%(@(name; age); %(\"Devizu\"; 41))");
  }
  Operand::RecordArray records;
  // The header and the items are moved out of the table, which is dropped afterwards. The number
  // of items in a record is not compared with the header here.
  records.header = std::move(*table.header);
  for (TableRow& row : table.rows) {
    records.records.push_back(std::move(std::get<TableRow::RecordRow>(row.form).items));
  }
  return box(Operand{std::move(records)});
}

}  // namespace vesko::parser::detail

namespace vesko::parser {

namespace {
// Points to the innermost live watch of this thread, or to nothing. Without a watch `note` does
// nothing, so literals can be read outside of one.
thread_local WideLiteralWatch* watching = nullptr;
}  // namespace

// Watches nest like a stack: the new one keeps the previous pointer and the destructor puts it
// back. They must therefore be destroyed in reverse order and on the thread that made them.
WideLiteralWatch::WideLiteralWatch() : outer_(watching) { watching = this; }
WideLiteralWatch::~WideLiteralWatch() { watching = outer_; }

void WideLiteralWatch::note(std::string_view text) {
  // Keeps the first literal alone, and just in the innermost watch. A word read twice, as happens
  // when `try_path_group` fails and the group is reread, does not change the result.
  if (watching != nullptr && watching->first_.empty()) watching->first_ = std::string(text);
}

std::string WideLiteralWatch::warning() const {
  // An empty text means that nothing was noted, so the caller can test the returned string for
  // emptiness.
  if (first_.empty()) return {};
  return "the query's integers past 64 bits are read as the nearest real number; the first is " + first_;
}

}  // namespace vesko::parser

// ---- Operator levels for the pipeline parser ---------------------------------
// The operator section ("| * 2") and the table sigil ("| #(3) * 2") start an
// expression from an operand the pipeline parser builds, then continue with
// these levels.

namespace vesko::parser::detail {

// The level parsers are local to this source file, and these three functions open them to others.
// Callers must run the product level before the sum level on the same left operand, as
// `parse_operand` does, or '+' would bind before '*'.
Result<Operand> operand_postfix(ParserState& state) { return parse_postfix(state); }
Result<Operand> operand_product(ParserState& state, Operand left) { return parse_product(state, std::move(left)); }
Result<Operand> operand_sum(ParserState& state, Operand left) { return parse_sum(state, std::move(left)); }

}  // namespace vesko::parser::detail
