// Conditions: bracket predicates, the or/and/not levels with their dotted
// words, comparisons and glob patterns, and the expression level above them
// ("??", conditionals and value matches).

#include <charconv>

#include "encoding/quote.hpp"
#include "parser/parser.hpp"
#include "parser/internal.hpp"
#include "unparse/unparse.hpp"

namespace vesko::parser::detail {

namespace {

// These words are matched byte for byte, with no case or accent folding, so each Greek word is
// listed twice, with and without its accent.
constexpr std::string_view kLtWords[] = {".lt.",    ".inf.",    ".minor.",       ".menor.",
                                         ".менее.", ".μικρότερο.", ".μικροτερο."};
// Negated words sit here by meaning: ".nomayor." (not greater) becomes Le directly, not a Not
// around Gt.
constexpr std::string_view kLeWords[] = {".le.",    ".nonsup.", ".nomayor.",   ".nonmaior.",
                                         ".τοπολύ.", ".τοπολυ.",  ".неболее."};
constexpr std::string_view kGtWords[] = {".gt.",    ".sup.",       ".maior.",      ".mayor.",
                                         ".более.", ".μεγαλύτερο.", ".μεγαλυτερο."};
constexpr std::string_view kGeWords[] = {".ge.",     ".noninf.",      ".nomenor.",    ".nonminor.",
                                         ".неменее.", ".τουλάχιστον.", ".τουλαχιστον."};

// N is deduced from the array, so a table can gain a word without a count to update.
template <std::size_t N>
bool one_of(std::string_view text, const std::string_view (&words)[N]) {
  for (std::string_view w : words) {
    if (w == text) return true;
  }
  return false;
}

// Expects the text of an unquoted name. An empty result means "not a comparison word", and
// parse_comparison then leaves the token unread.
std::optional<CompareOp> word_operator(std::string_view text) {
  if (one_of(text, kLtWords)) return CompareOp::Lt;
  if (one_of(text, kLeWords)) return CompareOp::Le;
  if (one_of(text, kGtWords)) return CompareOp::Gt;
  if (one_of(text, kGeWords)) return CompareOp::Ge;
  return std::nullopt;
}

// Accepts one optional sign and at least one digit: "3", "+3" and "-3" pass, while "", "-" and
// "--3" fail. It says nothing about size; parse_bracket finds an overlong number when it reads the
// value.
bool is_signed_digit_run(std::string_view text) {
  if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}


// A predicate as an operand: a truthy one is its operand, any other a parens.
Box<Operand> as_operand(Predicate predicate) {
  // Unwrapping keeps a plain operand from gaining a Parens level that nobody wrote. The predicate
  // is taken by value, so its operand can be moved out.
  if (auto* truthy = std::get_if<Predicate::Truthy>(&predicate.form)) return std::move(truthy->operand);
  return box(Operand{Operand::Parens{box(std::move(predicate))}});
}

std::unexpected<VeskoError> spacing_error(std::string_view op) {
  return perr("'" + std::string(op) + "' is an operator and takes a space on both sides: write ' " + std::string(op) +
              " '");
}

// Precondition: the current token is a Question. Neither the token pointer nor the cast is
// checked, so callers test state.at first.
bool spaced_question(const ParserState& state) { return state.peek()->as<tok::Question>()->spaced; }

// "the bare word 'and' is retired: …" for the unquoted words and, or, not.
Result<void> check_retired_word(ParserState& state) {
  // Only unquoted names count, so a quoted 'and' can still serve as an ordinary key or text. The
  // cursor does not move in any outcome.
  const tok::Name* name = unquoted_name_at(state);
  if (name == nullptr) return {};
  std::string_view symbol;
  if (name->text == "and") symbol = "&&";
  if (name->text == "or") symbol = "||";
  if (name->text == "not") symbol = "!";
  if (symbol.empty()) return {};
  return perr("the bare word '" + excerpt(name->text) + "' is retired: write '" + std::string(symbol) +
              "' (or the dotted '." +
              excerpt(name->text) + ".')");
}

// Only looks. The caller advances once, which is enough because the symbol and the word are one
// token each.
bool at_and_operator(const ParserState& state) {
  if (state.at(TokenKind::AmpAmp)) return true;
  const tok::Name* name = unquoted_name_at(state);
  return name != nullptr && is_and_word(name->text);
}

bool at_not_operator(const ParserState& state) {
  if (state.at(TokenKind::Bang)) return true;
  const tok::Name* name = unquoted_name_at(state);
  return name != nullptr && is_not_word(name->text);
}

struct Segments {
  std::vector<PatternSegment> segments;
  // Number of star entries in segments; the rest are texts, so the text count is found by
  // subtraction.
  std::size_t stars = 0;
};

// A run of glued pattern segments: quoted texts and stars, alternating.
Result<Segments> read_pattern_segments(ParserState& state) {
  Segments run;
  // The first segment may stand apart from the operator, but each later one must be glued to the
  // one before. For *"ab"* the run is star, text, star: three segments with stars at 2.
  while (const Token* t = state.peek()) {
    const tok::Name* name = t->as<tok::Name>();
    if (!run.segments.empty()) {
      if (name == nullptr) {
        if (t->is(TokenKind::Interp)) {
          return perr(
              "a pattern segment must be a literal string — an interpolated \"${...}\" hole cannot glob; use == "
              "with a path for a dynamic pattern");
        }
        break;
      }
      if (!name->glued) break;
    }
    if (name == nullptr) break;
    // Two neighbours of the same sort end the run, which keeps it strictly alternating. A run of
    // two or more segments therefore holds at least one star and one text, and pattern_or_operand
    // relies on that.
    const bool previous_star = !run.segments.empty() && run.segments.back().star;
    const bool previous_text = !run.segments.empty() && !run.segments.back().star;
    if (name->quoted) {
      if (previous_text) break;
      run.segments.push_back(PatternSegment{false, name->text});
    } else if (name->text == "*") {
      if (previous_star) break;
      run.segments.push_back(PatternSegment{true, {}});
      ++run.stars;
    } else {
      break;
    }
    // Reached only when a segment was taken, so each break leaves the cursor on the first token
    // outside the run.
    state.advance();
  }
  return run;
}

// Whether the token after a single quoted text carries an expression on.
bool continues_expression(const ParserState& state) {
  const Token* t = state.peek();
  if (t == nullptr) return false;
  if (t->is(TokenKind::Interp)) return true;
  const tok::Name* name = t->as<tok::Name>();
  if (name == nullptr) return false;
  // Glue is tested before quoting: a quoted text glued on continues the expression, while one set
  // apart by a space does not. An unglued unquoted name continues it only if it is one of the
  // arithmetic words below.
  if (name->glued) return true;
  if (name->quoted) return false;
  return name->text == "div" || name->text == "mod" || name->text == "*" || name->text == "+" || name->text == "-";
}

Predicate compare(Box<Operand> left, Box<Operand> right, CompareOp op) {
  return Predicate{Predicate::Compare{std::move(left), std::move(right), op}};
}

// After "=", "!=", "==" or "!==": a pattern, or an ordinary right operand.
Result<Predicate> pattern_or_operand(ParserState& state, Box<Operand> left, CompareOp op, std::string_view written) {
  // The caller has already consumed the operator. This position is kept because the segment run is
  // only a trial reading and may have to be undone.
  const std::size_t after_operator = state.cursor;
  auto run = read_pattern_segments(state);
  if (!run) return fail(std::move(run.error()));
  const std::size_t n = run->segments.size();
  const std::size_t stars = run->stars;
  const std::size_t texts = n - stars;
  const bool regex_operator = op == CompareOp::Match || op == CompareOp::NotMatch;
  // A glob is stored as Eq or Ne with a Pattern on the right, so Match becomes Eq and NotMatch
  // becomes Ne. It is the Pattern operand, not the operator, that marks the comparison as a glob.
  const CompareOp pattern_op = (op == CompareOp::Match || op == CompareOp::Eq) ? CompareOp::Eq : CompareOp::Ne;
  if (stars >= 1 && texts >= 1) {
    // A name still glued to a finished glob, such as the b in *"a"b, would otherwise be left
    // behind for the caller to trip over.
    if (const tok::Name* stop = name_at(state); stop != nullptr && stop->glued) {
      return perr("a pattern segment must be a quoted string or the glob star");
    }
    Operand pattern{Operand::Pattern{std::move(run->segments)}};
    // With "==" or "!==" the glob is accepted. With "=" or "!=" it was built only so that the
    // error can print it back in the suggested spelling.
    if (regex_operator) return compare(std::move(left), box(std::move(pattern)), pattern_op);
    const std::string instead = op == CompareOp::Eq ? "==" : "!==";
    return perr("a pattern literal after '" + std::string(written) + "' is retired: the pattern comparison is '" +
                instead + "' ('" + instead + " " + excerpt(unparse::write_operand(pattern)) + "')");
  }
  // This must come before the rewind below, or parse_operand would be handed the star and this
  // advice would be lost.
  if (n == 1 && stars == 1) {
    return perr(
        "a lone '*' is not a pattern — attach it to a string (*\"...\"*, \"...\"*), quote it ('*') to compare "
        "against the literal star, or test existence with the bare key");
  }
  // A single text after "==" or "!==" becomes a Pattern without stars, provided the expression
  // ends there. In x == "a" + y the "+" carries on, so the text is read again as part of an
  // ordinary operand.
  if (n == 1 && regex_operator && !continues_expression(state)) {
    return compare(std::move(left), box(Operand{Operand::Pattern{std::move(run->segments)}}), pattern_op);
  }
  // Here the run has at most one segment: nothing, or one text. Rewinding lets parse_operand see
  // the right side from its start, and the operator is passed on unchanged, so Match can also
  // appear with an operand that is not a Pattern.
  state.cursor = after_operator;
  auto right = parse_operand(state);
  if (!right) return fail(std::move(right.error()));
  return compare(std::move(left), std::move(*right), op);
}

// After "?=": the arms and the else of a value match.
Result<Box<Operand>> parse_value_match(ParserState& state, Predicate subject) {
  auto* truthy = std::get_if<Predicate::Truthy>(&subject.form);
  if (truthy == nullptr) {
    return perr("the value match compares a VALUE: '(x ?= k ? r : else)'" + std::string(22, ' ') +
                "— a boolean condition belongs to the plain conditional");
  }
  Operand::Match match;
  match.subject = std::move(truthy->operand);
  // Each round reads a key before knowing its role: a following "?" makes it an arm, anything else
  // makes it the final else. In x ?= 1 ? a : 2 ? b : c the keys 1 and 2 become arms and c ends the
  // loop as the else.
  while (true) {
    Box<Operand> key;
    bool regex = false;
    if (const Token* t = state.peek(); t != nullptr && t->is(TokenKind::Regex)) {
      // The regex is kept as a text literal, so the arm's regex flag is what tells it from a plain
      // text key.
      key = box(Operand{Operand::Literal{Value::of_text(t->as<tok::Regex>()->pattern)}});
      regex = true;
      state.advance();
    } else {
      auto read = parse_operand(state);
      if (!read) return fail(std::move(read.error()));
      key = std::move(*read);
    }
    if (state.at(TokenKind::Question)) {
      if (!spaced_question(state)) return spacing_error("?");
      state.advance();
      auto result = parse_operand(state);
      if (!result) return fail(std::move(result.error()));
      if (auto colon = expect_colon(state, "':' after a value-match arm"); !colon) return fail(std::move(colon.error()));
      match.arms.push_back(MatchArm{std::move(key), regex, std::move(*result)});
      continue;
    }
    // No "?" followed, so this key would be the else, and a regex gives no value to return.
    if (regex) {
      return perr("a value match needs a final else after the" + std::string(30, ' ') +
                  "regex arm: '(x ?= ~(pat) ? r : else)'");
    }
    // Catches x ?= k, where the only key read has already turned out to be the else.
    if (match.arms.empty()) {
      return perr("a value match needs at least one arm:" + std::string(22, ' ') + "'(x ?= k ? r : else)'");
    }
    match.otherwise = std::move(key);
    return box(Operand{std::move(match)});
  }
}

// "a ?? b ?? c" nests to the right: a ?? (b ?? c). Read as a list, built
// from the right, so a long chain takes no stack.
Result<Predicate> parse_coalesce(ParserState& state, Predicate first) {
  if (!state.at(TokenKind::Coalesce)) return first;
  std::vector<Predicate> sides;
  sides.push_back(std::move(first));
  while (state.at(TokenKind::Coalesce)) {
    state.advance();
    auto next = parse_or(state);
    if (!next) return next;
    sides.push_back(std::move(*next));
  }
  Predicate result = std::move(sides.back());
  // The last side is the starting result, so with three sides the body runs for i = 1 and then i =
  // 0. Each result is Truthy, which lets as_operand unwrap it without adding parentheses.
  for (std::size_t i = sides.size() - 1; i-- > 0;) {
    Operand::Coalesce c{as_operand(std::move(sides[i])), as_operand(std::move(result))};
    result = Predicate{Predicate::Truthy{box(Operand{std::move(c)})}};
  }
  return result;
}

}  // namespace

// ---- Brackets -----------------------------------------------------------------

Result<BracketPredicate> parse_bracket(ParserState& state) {
  // The opening token is skipped unchecked, so the caller must already stand on it.
  state.advance();  // "[" or "(?"
  // The shortcuts need one unquoted name directly followed by the closing bracket. Anything else,
  // a quoted number included, is parsed as a condition.
  if (const tok::Name* name = unquoted_name_at(state); name != nullptr && state.at(TokenKind::RBracket, 1)) {
    const std::string& text = name->text;
    std::optional<BracketPredicate> shortcut;
    if (is_signed_digit_run(text)) {
      if (auto value = read_i64(text)) {
        shortcut = BracketPredicate{BracketPredicate::Index{*value}};
      } else if (!text.starts_with('+')) {
        return perr("positional index [" + excerpt(text) + "] is out of range");
      }
    }
    if (!shortcut) {
      // Either end may be left out: "2..5" gives from 2 and to 5, "2.." leaves to unset, and ".."
      // sets neither. If an end that is present is not a number, the name is parsed as a condition
      // instead. The order of the ends is not checked.
      if (const std::size_t dots = text.find(".."); dots != std::string::npos) {
        const std::string_view from = std::string_view(text).substr(0, dots);
        const std::string_view to = std::string_view(text).substr(dots + 2);
        BracketPredicate::Range range;
        bool readable = true;
        if (!from.empty()) {
          range.from = read_i64(from);
          readable = readable && range.from.has_value();
        }
        if (!to.empty()) {
          range.to = read_i64(to);
          readable = readable && range.to.has_value();
        }
        if (readable) shortcut = BracketPredicate{range};
      }
    }
    if (shortcut) {
      // Skips the name and the closing bracket together; the lookahead above has already seen
      // both.
      state.cursor += 2;
      return std::move(*shortcut);
    }
  }
  auto condition = parse_or(state);
  if (!condition) return fail(std::move(condition.error()));
  if (auto closed = expect(state, Token(tok::RBracket{}), "']' to close a predicate (')' for the '(?' spelling)");
      !closed) {
    return fail(std::move(closed.error()));
  }
  return BracketPredicate{BracketPredicate::Where{box(std::move(*condition))}};
}

// ---- The condition grammar ------------------------------------------------------

Result<Predicate> parse_or(ParserState& state) {
  auto result = parse_and(state);
  if (!result) return result;
  // A bare word can only show up once an operand is complete, so the check follows every operand.
  // It turns what would be a vague error further on into one that names the replacement.
  if (auto retired = check_retired_word(state); !retired) return fail(std::move(retired.error()));
  while (at_union_separator(state)) {
    state.advance();
    auto right = parse_and(state);
    if (!right) return right;
    if (auto retired = check_retired_word(state); !retired) return fail(std::move(retired.error()));
    // Wrapping the result so far nests to the left: a || b || c becomes Or(Or(a, b), c).
    result = Predicate{Predicate::Or{box(std::move(*result)), box(std::move(*right))}};
  }
  return result;
}

// Supplies the operands of parse_or and so binds tighter: a || b && c becomes Or(a, And(b, c)). It
// nests to the left in the same way.
Result<Predicate> parse_and(ParserState& state) {
  auto result = parse_not(state);
  if (!result) return result;
  while (at_and_operator(state)) {
    state.advance();
    auto right = parse_not(state);
    if (!right) return right;
    result = Predicate{Predicate::And{box(std::move(*result)), box(std::move(*right))}};
  }
  return result;
}

Result<Predicate> parse_not(ParserState& state) {
  if (auto retired = check_retired_word(state); !retired) return fail(std::move(retired.error()));
  // Each "!" recurses, so the depth is counted through nested. The operand is a whole comparison,
  // which makes !a = 1 mean Not(a = 1).
  return nested(state, [&]() -> Result<Predicate> {
    if (!at_not_operator(state)) return parse_comparison(state);
    state.advance();
    auto inner = parse_not(state);
    if (!inner) return inner;
    return Predicate{Predicate::Not{box(std::move(*inner))}};
  });
}

// Reads at most one operator. There is no loop, so in a < b < c the second "<" is left unread for
// the caller.
Result<Predicate> parse_comparison(ParserState& state) {
  auto left = parse_operand(state);
  if (!left) return fail(std::move(left.error()));
  const Token* t = state.peek();
  if (t == nullptr) return Predicate{Predicate::Truthy{std::move(*left)}};
  std::optional<CompareOp> fixed;
  switch (t->kind()) {
    case TokenKind::Gt:
    case TokenKind::Lt: {
      const bool gt = t->is(TokenKind::Gt);
      const std::string op = gt ? ">" : "<";
      const bool spaced = gt ? t->as<tok::Gt>()->spaced : t->as<tok::Lt>()->spaced;
      const bool before = gt ? t->as<tok::Gt>()->before : t->as<tok::Lt>()->before;
      // Here spaced is about the space after the sign and before the one ahead of it. "a >b" fails
      // this test, while "a> b" passes it and fails the next.
      if (!spaced) {
        return perr("'" + op + "' glued to what follows is the sibling hop; the comparison is spaced: '::x " + op +
                    " 3'");
      }
      if (!before) {
        return perr("'" + op + "' is an operator and takes a space on both sides: write ' " + op +
                    " ' (the sibling hop is glued to its name: '" + op + "name')");
      }
      fixed = gt ? CompareOp::Gt : CompareOp::Lt;
      break;
    }
    case TokenKind::Le: fixed = CompareOp::Le; break;
    case TokenKind::Ge: fixed = CompareOp::Ge; break;
    case TokenKind::Contains: fixed = CompareOp::Contains; break;
    case TokenKind::Eq:
    case TokenKind::Ne: {
      const bool eq = t->is(TokenKind::Eq);
      state.advance();
      if (state.at(TokenKind::Regex)) {
        return perr(eq ? "'= (/…/)' is retired: the pattern comparison is '== (/…/)'"
                       : "'!= (/…/)' is retired: the pattern comparison is '!== (/…/)'");
      }
      // Equality returns directly instead of setting fixed, because its right side may be a glob
      // and needs the trial reading.
      return pattern_or_operand(state, std::move(*left), eq ? CompareOp::Eq : CompareOp::Ne, eq ? "=" : "!=");
    }
    case TokenKind::MatchEq:
    case TokenKind::NotMatchEq: {
      const bool match = t->is(TokenKind::MatchEq);
      state.advance();
      // A Regex token is allowed after these two. It yields no segments, so the right side goes to
      // parse_operand with Match or NotMatch kept.
      return pattern_or_operand(state, std::move(*left), match ? CompareOp::Match : CompareOp::NotMatch,
                                match ? "==" : "!==");
    }
    case TokenKind::Name: {
      const auto* name = t->as<tok::Name>();
      // A quoted '.lt.' is text, so it is not looked up as an operator.
      if (!name->quoted) fixed = word_operator(name->text);
      break;
    }
    default:
      break;
  }
  // The token after the operand was only looked at, so "&&", "]" and the like stay for the caller.
  if (!fixed) return Predicate{Predicate::Truthy{std::move(*left)}};
  state.advance();
  auto right = parse_operand(state);
  if (!right) return fail(std::move(right.error()));
  return compare(std::move(*left), std::move(*right), *fixed);
}

// ---- Expressions ------------------------------------------------------------------

Result<Box<Operand>> parse_expression(ParserState& state) {
  auto condition = parse_or(state);
  if (!condition) return fail(std::move(condition.error()));
  auto test = parse_coalesce(state, std::move(*condition));
  if (!test) return fail(std::move(test.error()));
  if (state.at(TokenKind::Question)) {
    if (!spaced_question(state)) return spacing_error("?");
    state.advance();
    // The branches nest to the right; the shared counter bounds the chain.
    auto then = nested(state, [&] { return parse_expression(state); });
    if (!then) return then;
    if (auto colon = expect_colon(state, "':' between the conditional's branches"); !colon) {
      return fail(std::move(colon.error()));
    }
    auto otherwise = nested(state, [&] { return parse_expression(state); });
    if (!otherwise) return otherwise;
    return box(Operand{Operand::Cond{box(std::move(*test)), std::move(*then), std::move(*otherwise)}});
  }
  if (state.at(TokenKind::QuestionEq)) {
    state.advance();
    return parse_value_match(state, std::move(*test));
  }
  // With neither "?" nor "?=", a plain operand comes back as it is and a comparison comes back
  // inside Parens.
  return as_operand(std::move(*test));
}

// The phrase completes "expected …", so it carries its own quotes around the colon. The colon is
// consumed only on success.
Result<void> expect_colon(ParserState& state, std::string_view phrase) {
  if (const Token* t = state.peek()) {
    if (const auto* colon = t->as<tok::Colon>()) {
      if (!colon->spaced) return spacing_error(":");
      state.advance();
      return {};
    }
    if (t->is(TokenKind::Field)) return spacing_error(":");
  }
  return perr("expected " + std::string(phrase));
}

}  // namespace vesko::parser::detail
