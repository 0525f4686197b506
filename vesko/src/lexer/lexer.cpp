#include "lexer/lexer.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"

namespace vesko::lexer {

bool is_whitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_name_char(char32_t c) {
  return c == '*' || c == '+' || c == '-' || c == '.' || c == '_' || is_alphanumeric(c);
}

bool has_non_word_char(std::u32string_view chars) {
  for (char32_t c : chars)
    if (c != '_' && !is_alphanumeric(c)) return true;
  return false;
}

bool has_non_word_char(std::string_view utf8_text) {
  std::size_t i = 0;
  while (i < utf8_text.size()) {
    const char32_t c = utf8::next(utf8_text, i);
    if (c != '_' && !is_alphanumeric(c)) return true;
  }
  return false;
}

std::optional<std::uint64_t> read_count(std::u32string_view chars, std::size_t& pos) {
  while (pos < chars.size() && is_whitespace(chars[pos])) ++pos;
  bool any = false, overflow = false;
  std::uint64_t value = 0;
  while (pos < chars.size() && chars[pos] >= '0' && chars[pos] <= '9') {
    any = true;
    const std::uint64_t digit = chars[pos] - '0';
    if (value > (UINT64_MAX - digit) / 10) overflow = true;
    else value = value * 10 + digit;
    ++pos;
  }
  while (pos < chars.size() && is_whitespace(chars[pos])) ++pos;
  if (!any || overflow) return std::nullopt;
  return value;
}

Token glued_name(std::string_view text) { return tok::Name{std::string(text), false, true}; }

bool is_option_name(std::string_view text) {
  std::size_t i = 0;
  if (text.empty() || text[0] != '-') return false;
  i = 1;
  if (i >= text.size() || !is_letter(utf8::next(text, i))) return false;
  while (i < text.size()) {
    const char32_t c = utf8::next(text, i);
    if (c != '-' && c != '_' && !is_alphanumeric(c)) return false;
  }
  return true;
}

namespace {

// Stands for "past the end of the text": no character compares equal to it and
// it belongs to no character class.
constexpr char32_t kEnd = 0x110000;

enum class BracketKind : std::uint8_t { PlainParen, PredicateParen, TraitParen, SquareBracket };

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// What may stand right before a ":" that glues a capsa path to a value.
bool is_value_end(char32_t c) {
  return is_name_char(c) || c == '"' || c == '\'' || c == ')' || c == '\\' || c == ']' || c == '}';
}

bool is_step_token(TokenKind k) {
  switch (k) {
    case TokenKind::Slash:
    case TokenKind::SlashSlash:
    case TokenKind::Backslash:
    case TokenKind::BackslashBackslash:
    case TokenKind::Gt:
    case TokenKind::NextSibling:
    case TokenKind::PrevSibling:
    case TokenKind::FollowingSiblings:
    case TokenKind::Lt:
    case TokenKind::PrecedingSiblings:
    case TokenKind::ArrowOut:
    case TokenKind::ArrowIn:
    case TokenKind::DashDash:
    case TokenKind::Resolve:
    case TokenKind::ValueMatch:
    case TokenKind::ReverseResolve:
      return true;
    default:
      return false;
  }
}

// Characters that make a "(:" look-ahead read as something other than a trait.
bool is_trait_breaker(char32_t c) {
  switch (c) {
    case '"': case '#': case '$': case '%': case '\'': case '*': case '+': case ',': case '/':
    case ';': case '<': case '=': case '>': case '?': case '@': case '[': case ']': case '^':
    case '{': case '}': case '~':
      return true;
    default:
      return false;
  }
}

std::string encode_range(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) utf8::append(out, c);
  return out;
}

VeskoError lex_error(std::string message) { return VeskoError::lex(std::move(message)); }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : c_(utf8::decode(text)), n_(c_.size()) {}

  Result<Lexed> run() {
    // Most tokens cover a few characters; a modest guess avoids early regrowth.
    out_.tokens.reserve(n_ / 4 + 4);
    out_.spans.reserve(n_ / 4 + 4);
    while (pos_ < n_) {
      if (is_whitespace(c_[pos_])) {
        spaced_ = true;
        ++pos_;
        continue;
      }
      start_ = pos_;
      const std::size_t first = out_.tokens.size();
      auto end = lexeme();
      if (!end) return fail(std::move(end.error()));
      // Every token of one written form carries the span of the whole form.
      for (std::size_t i = first; i < out_.tokens.size(); ++i) out_.spans.push_back({start_, *end});
      pos_ = *end;
      spaced_ = false;
    }
    return std::move(out_);
  }

 private:
  using Step = Result<std::size_t>;  // the position after the lexeme

  std::u32string c_;
  std::size_t n_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;
  bool spaced_ = true;
  std::vector<BracketKind> brackets_;
  Lexed out_;

  // Regex-literal attempts that found no literal: an attempt starting before
  // the recorded end fails the same way, so it is not repeated (keeps
  // "(/a(/a(/a…" linear). Index 1: flags allowed, 0: not.
  std::size_t regex_dead_end_[2] = {0, 0};
  // The answer of the trait look-ahead at every position after a "(:", built
  // on the first look-ahead that needs it.
  bool trait_answers_built_ = false;
  std::vector<bool> trait_answer_;

  char32_t at(std::size_t i) const { return i < n_ ? c_[i] : kEnd; }
  bool starts(std::size_t i, std::u32string_view s) const {
    return i <= n_ && n_ - i >= s.size() && std::u32string_view(c_).substr(i, s.size()) == s;
  }
  bool space_or_end(std::size_t i) const { return i >= n_ || is_whitespace(c_[i]); }
  std::string text(std::size_t from, std::size_t to) const {
    return encode_range(std::u32string_view(c_).substr(from, to - from));
  }

  void push(Token t) { out_.tokens.push_back(std::move(t)); }
  void push_name(std::string s, bool glued) { push(tok::Name{std::move(s), false, glued}); }
  void push_glued(std::string s) { push(glued_name(s)); }

  std::size_t count() const { return out_.tokens.size(); }
  bool last_is(TokenKind k) const { return !out_.tokens.empty() && out_.tokens.back().is(k); }
  bool step_at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(count()) && is_step_token(out_.tokens[i].kind());
  }
  // Whether the tokens before index n end with a step token, possibly followed
  // by one "?" or "!".
  bool follows_step(std::ptrdiff_t n) const {
    if (step_at(n - 1)) return true;
    if (n - 1 < 0 || n - 1 >= static_cast<std::ptrdiff_t>(count())) return false;
    const TokenKind k = out_.tokens[n - 1].kind();
    return (k == TokenKind::Question || k == TokenKind::Bang) && step_at(n - 2);
  }
  bool glued_after_sigil() const {
    return !spaced_ && (last_is(TokenKind::Dollar) || last_is(TokenKind::At));
  }
  bool is_call_head(std::size_t i) const {
    switch (out_.tokens[i].kind()) {
      case TokenKind::Dollar:
      case TokenKind::At:
      case TokenKind::Percent:
      case TokenKind::Amp:
      case TokenKind::Name:
        return true;
      case TokenKind::Bang:
        return i > 0 && out_.tokens[i - 1].is(TokenKind::Name);
      default:
        return false;
    }
  }
  bool glued_to_call_head() const { return !spaced_ && count() > 0 && is_call_head(count() - 1); }

  // A spaced operator needs whitespace (or the start) before it and
  // whitespace (or the end) after it.
  Step spaced_operator(Token t, std::string_view spelling, std::size_t len) {
    if (!spaced_ || !space_or_end(pos_ + len)) {
      std::string msg = "'";
      msg += spelling;
      msg += "' is an operator and takes a space on both sides: write ' ";
      msg += spelling;
      msg += " '";
      return fail(lex_error(std::move(msg)));
    }
    push(std::move(t));
    return pos_ + len;
  }
  Step one(Token t, std::size_t len) {
    push(std::move(t));
    return pos_ + len;
  }
  // "?" or "!" directly after a sibling arrow is taken into the token.
  char32_t sibling_mark(std::size_t i) const {
    const char32_t c = at(i);
    return c == '?' || c == '!' ? c : U' ';
  }

  Step lexeme();
  Step lex_name();
  Step lex_bang();
  Step lex_dollar();
  Step lex_percent();
  Step lex_quote();
  Step lex_close_paren();
  Step lex_star();
  Step lex_plus();
  Step lex_comma();
  Step lex_minus();
  Step lex_slash();
  Step lex_colon();
  Step lex_semi();
  Step lex_lt();
  Step lex_eq();
  Step lex_gt();
  Step lex_at();
  Step lex_underscore();
  Step lex_tilde();
  Step lex_open_paren();
  std::optional<std::size_t> lex_shorthand();
  std::optional<std::pair<std::string, std::size_t>> lex_regex_literal(std::size_t p, bool flags_allowed);
  bool looks_like_trait(std::size_t s);
  void build_trait_answers();
  Step lex_shell_literal();
  Result<std::pair<InterpPieces, std::size_t>> lex_interpolated(std::u32string_view chars, std::size_t from,
                                                               std::optional<char32_t> closer) const;
  Result<std::pair<tok::Quant, std::size_t>> lex_quantifier(std::size_t from, char32_t closer) const;
  Step lex_double_quoted();
  Step lex_backquoted();
  Step lex_substitution();
};

Lexer::Step Lexer::lexeme() {
  const char32_t ch = c_[pos_];
  switch (ch) {
    case '!': return lex_bang();
    case '#': return one(tok::Hash{}, 1);
    case '$': return lex_dollar();
    case '%': return lex_percent();
    case '&':
      if (at(pos_ + 1) == '&') return spaced_operator(tok::AmpAmp{}, "&&", 2);
      return one(tok::Amp{}, 1);
    case '\'': return lex_quote();
    case ')': return lex_close_paren();
    case '*': return lex_star();
    case '+': return lex_plus();
    case ',': return lex_comma();
    case '-': return lex_minus();
    case '/': return lex_slash();
    case ':': return lex_colon();
    case ';': return lex_semi();
    case '<': return lex_lt();
    case '=': return lex_eq();
    case '>': return lex_gt();
    case '?':
      if (at(pos_ + 1) == '=') return spaced_operator(tok::QuestionEq{}, "?=", 2);
      if (at(pos_ + 1) == '?') return spaced_operator(tok::Coalesce{}, "??", 2);
      return one(tok::Question{spaced_ && space_or_end(pos_ + 1)}, 1);
    case '@': return lex_at();
    case '[':
      brackets_.push_back(BracketKind::SquareBracket);
      return one(tok::LBracket{}, 1);
    case '\\':
      if (at(pos_ + 1) == '\\') return one(tok::BackslashBackslash{}, 2);
      return one(tok::Backslash{}, 1);
    case ']':
      if (!brackets_.empty()) {
        if (brackets_.back() == BracketKind::PredicateParen)
          return fail(lex_error("a '(?' predicate closes with ')', not ']'"));
        if (brackets_.back() == BracketKind::TraitParen)
          return fail(lex_error("a '(:' trait closes with ')', not ']'"));
        if (brackets_.back() == BracketKind::SquareBracket) brackets_.pop_back();
      }
      return one(tok::RBracket{}, 1);
    case '^': return one(tok::Caret{}, 1);
    case '_': return lex_underscore();
    case '|':
      if (at(pos_ + 1) == '|') return spaced_operator(tok::PipePipe{}, "||", 2);
      return one(tok::Pipe{}, 1);
    case '~': return lex_tilde();
    case '(': return lex_open_paren();
    case '"': return lex_double_quoted();
    case '`': return lex_backquoted();
    case '{': {
      auto q = lex_quantifier(pos_ + 1, '}');
      if (!q) return fail(std::move(q.error()));
      push(std::move(q->first));
      return q->second;
    }
    default: break;
  }
  if (ch == 's' && at(pos_ + 1) == '/' && last_is(TokenKind::Pipe)) return lex_substitution();
  if (ch == '.' || is_alphanumeric(ch)) return lex_name();
  std::string msg = "operator '";
  utf8::append(msg, ch);
  msg += "' is not implemented yet";
  return fail(VeskoError::unsupported(std::move(msg)));
}

// Names and numbers. Incremental facts about the name so far keep each
// character's tests constant-time.
Lexer::Step Lexer::lex_name() {
  std::size_t i = pos_;
  // Numeric shape: starts with a digit and holds only digits, ",", "." and "_".
  bool numeric = is_ascii_digit(c_[pos_]);
  bool has_separator = false;  // a "," or "." in a numeric name
  // Date-time shape for a glued ":": DDDD-DD-DDT, then only digits and "+-.:Z".
  bool datetime_tail_ok = true;
  auto datetime_prefix = [&](std::size_t from) {
    static constexpr char32_t shape[] = U"dddd-dd-ddT";
    for (std::size_t k = 0; k < 11; ++k) {
      const char32_t want = shape[k], got = c_[from + k];
      if (want == 'd' ? !is_ascii_digit(got) : got != want) return false;
    }
    return true;
  };
  while (i < n_) {
    const char32_t ch = c_[i];
    const char32_t next = at(i + 1);
    const std::size_t len = i - pos_;
    if (ch == '*' && next == '=') break;
    if (ch == '-') {
      if (next == '-' || next == '>') break;
      if (len > 0 && next == ';') break;
      if (len > 0 && next == ':' && at(i + 2) != ':') break;
    }
    if (ch == '.' && len > 0 && c_[i - 1] != '.' && next == '.' && at(i + 2) == '/') break;
    if (ch == ',') {
      const char32_t prev = len > 0 ? c_[i - 1] : kEnd;
      if (numeric && prev != '_' && prev != ',' && prev != '.' && is_ascii_digit(next)) {
        if (has_separator) {
          std::string msg = "'";
          msg += excerpt(text(pos_, i));
          msg += ",…': a thousands separator is written '_' (1_000_000); '.' and ',' are the decimal point";
          return fail(lex_error(std::move(msg)));
        }
        has_separator = true;
        ++i;
        continue;
      }
      break;
    }
    if (ch == ':') {
      if (len >= 11 && datetime_tail_ok && datetime_prefix(pos_) && is_ascii_digit(next)) {
        ++i;
        continue;
      }
      break;
    }
    if (!is_name_char(ch)) break;
    if (numeric && !(is_ascii_digit(ch) || ch == '.' || ch == '_')) numeric = false;
    if (ch == '.') has_separator = true;
    ++i;
    if (i - pos_ > 11 && !(is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.' || ch == 'Z'))
      datetime_tail_ok = false;
  }
  if (i == pos_) ++i;  // the dispatch hands over a name character; never stall
  const std::size_t len = i - pos_;
  if (len > 1 && c_[i - 1] == '.' && c_[i - 2] != '.' && at(i) == '(') {
    std::string msg = "a push dot is never glued to a name: write `";
    msg += excerpt(text(pos_, i - 1));
    msg += " .(…)` (glued, the dot is part of the name)";
    return fail(lex_error(std::move(msg)));
  }
  push_name(text(pos_, i), !spaced_);
  return i;
}

Lexer::Step Lexer::lex_bang() {
  if (at(pos_ + 1) == '~')
    return fail(lex_error("'!~' is retired: the pattern comparison is '!==' ('!== (/…/)')"));
  if (at(pos_ + 1) == '=' && at(pos_ + 2) == '=') return spaced_operator(tok::NotMatchEq{}, "!==", 3);
  if (at(pos_ + 1) == '=') return spaced_operator(tok::Ne{}, "!=", 2);
  return one(tok::Bang{}, 1);
}

Lexer::Step Lexer::lex_dollar() {
  if (at(pos_ + 1) == '$') {
    const char32_t c2 = at(pos_ + 2);
    if (c2 == '_') {
      const char32_t c3 = at(pos_ + 3);
      if (!(is_alphanumeric(c3) || c3 == '-' || c3 == '_'))
        return fail(lex_error("'$$_' is retired: the served node is '_' ('_::prop', '_/child')"));
      if (is_ascii_digit(c3)) return fail(lex_error("'$$_N' is retired: the join's N-th node is '$$N'"));
    }
    if (c2 == '/' || c2 == ':')
      return fail(lex_error("a bare '$$' is retired: the served node is '_' ('_::prop', '_/child')"));
    if (c2 == '.') {
      std::size_t i = pos_ + 3;
      while (i < n_ && is_name_char(c_[i]) && !(c_[i] == '-' && (at(i + 1) == '-' || at(i + 1) == '>'))) ++i;
      push(tok::MarkOpen{});
      push_glued(i > pos_ + 3 ? text(pos_ + 3, i) : std::string("."));
      push(tok::RParen{});
      return i;
    }
  }
  return one(tok::Dollar{}, 1);
}

Lexer::Step Lexer::lex_percent() {
  const bool single = at(pos_ + 1) == '(';
  const bool twin = at(pos_ + 1) == '%' && at(pos_ + 2) == '(';
  if (single || twin) {
    bool ok = spaced_;  // first character, or whitespace before it
    if (!ok) {
      // A push dot: ".name%(" — walk back over the name to its dot.
      std::size_t j = pos_;
      while (j > 0) {
        const char32_t p = c_[j - 1];
        if (p == '*' || p == '+' || p == '-' || p == '_' || is_alphanumeric(p)) --j;
        else break;
      }
      if (j > 0 && c_[j - 1] == '.') {
        const std::size_t dot = j - 1;
        ok = dot == 0 || c_[dot - 1] != '.';
      }
    }
    if (!ok)
      ok = last_is(TokenKind::LParen) || last_is(TokenKind::Comma) || last_is(TokenKind::At) ||
           last_is(TokenKind::Semi);
    if (!ok)
      return fail(lex_error("a record sigil follows whitespace or a push dot: write ' %(…)' or '.name%(…)'"));
    push(tok::Percent{});
    if (twin) {
      push(tok::Percent{});
      return pos_ + 2;
    }
    return pos_ + 1;
  }
  if (at(pos_ + 1) == '+') return one(tok::PercentPlus{}, 2);
  return one(tok::Percent{}, 1);
}

Lexer::Step Lexer::lex_quote() {
  std::size_t i = pos_ + 1;
  while (i < n_ && c_[i] != '\'') ++i;
  if (i >= n_) return fail(lex_error("unterminated quoted name ('…)"));
  push(tok::Name{text(pos_ + 1, i), true, !spaced_});
  return i + 1;
}

Lexer::Step Lexer::lex_close_paren() {
  if (!brackets_.empty()) {
    switch (brackets_.back()) {
      case BracketKind::PlainParen:
        brackets_.pop_back();
        return one(tok::RParen{}, 1);
      case BracketKind::PredicateParen:
        brackets_.pop_back();
        return one(tok::RBracket{}, 1);
      case BracketKind::TraitParen:
        brackets_.pop_back();
        return one(tok::Gt{false, false}, 1);
      case BracketKind::SquareBracket:
        break;
    }
  }
  return one(tok::RParen{}, 1);
}

Lexer::Step Lexer::lex_star() {
  if (at(pos_ + 1) == '_' && at(pos_ + 2) == '_' && !is_name_char(at(pos_ + 3))) {
    push(tok::At{});
    push(tok::Pipe{});
    return pos_ + 3;
  }
  if (at(pos_ + 1) == '=') return spaced_operator(tok::Contains{}, "*=", 2);
  if (at(pos_ + 1) == '(' && spaced_) return one(tok::At{}, 1);
  return lex_name();
}

Lexer::Step Lexer::lex_plus() {
  if (at(pos_ + 1) == '_' && at(pos_ + 2) == '_' && !is_name_char(at(pos_ + 3))) {
    const bool bang = at(pos_ + 3) == '!';
    return one(tok::AppendPipe{bang}, bang ? 4 : 3);
  }
  if (at(pos_ + 1) == '|') {
    const bool bang = at(pos_ + 2) == '!';
    return one(tok::AppendPipe{bang}, bang ? 3 : 2);
  }
  return lex_name();
}

Lexer::Step Lexer::lex_comma() {
  if (at(pos_ + 1) == '_' && at(pos_ + 2) == '_' && !is_name_char(at(pos_ + 3))) {
    push(tok::Dollar{});
    push(tok::Pipe{});
    return pos_ + 3;
  }
  if (space_or_end(pos_ + 1)) return one(tok::Comma{}, 1);
  return fail(
      lex_error("a comma separator is followed by a space — 'f(a, b)' — or write the separator ';' ('f(a; b)')"));
}

Lexer::Step Lexer::lex_minus() {
  const char32_t c1 = at(pos_ + 1), c2 = at(pos_ + 2);
  const bool sigil = glued_after_sigil();
  if (c1 == '-' && c2 == '>') return one(tok::Resolve{}, 3);
  if (c1 == '-' && c2 == ':' && at(pos_ + 3) != ':' && !sigil) return one(tok::ReverseResolve{}, 3);
  if (c1 == '-') return one(tok::DashDash{}, 2);
  if (c1 == ':') {
    if (c2 != ':' && !sigil) return one(tok::ArrowIn{}, 2);
    return lex_name();
  }
  if (c1 == ';' && c2 == ';' && !sigil) {
    const char32_t mark = sibling_mark(pos_ + 3);
    return one(tok::PrecedingSiblings{mark}, mark == U' ' ? 3 : 4);
  }
  if (c1 == ';') {
    if (!sigil) return one(tok::PrevSibling{}, 2);
    return lex_name();
  }
  if (c1 == '>') return one(tok::ArrowOut{}, 2);
  return lex_name();
}

Lexer::Step Lexer::lex_slash() {
  if (at(pos_ + 1) == '/') return one(tok::SlashSlash{}, 2);
  // "/.." and "/..." read as the parent steps unless a name goes on.
  auto parent_end = [&](std::size_t after) {
    return after >= n_ || !is_name_char(c_[after]) || (c_[after] == '-' && (at(after + 1) == '-' || at(after + 1) == '>'));
  };
  if (at(pos_ + 1) == '.' && at(pos_ + 2) == '.') {
    if (at(pos_ + 3) == '.' && parent_end(pos_ + 4)) return one(tok::BackslashBackslash{}, 4);
    if (parent_end(pos_ + 3)) return one(tok::Backslash{}, 3);
  }
  return one(tok::Slash{}, 1);
}

Lexer::Step Lexer::lex_colon() {
  const char32_t c1 = at(pos_ + 1), c2 = at(pos_ + 2), c3 = at(pos_ + 3);
  if (c1 == '-') {
    if (c2 != '-' && !is_ascii_digit(c2)) return one(tok::ArrowOut{}, 2);
    if (c2 == '-' && !is_ascii_digit(c3)) return one(tok::Resolve{}, 3);
  }
  if (is_letter(c1)) return one(tok::Field{}, 1);
  if (c1 == '=' && c2 == ':') return one(tok::Correlate{}, 3);
  if (is_ascii_digit(c1) || c1 == '_') return one(tok::Field{}, 1);
  if (pos_ > 0 && is_value_end(c_[pos_ - 1])) {
    if (starts(pos_ + 1, U"(*.)")) return one(tok::Capsa{"@."}, 5);
    std::size_t i = pos_ + 1;
    if (starts(i, U"%%.")) i += 3;
    else if (starts(i, U"%.") || starts(i, U"@.")) i += 2;
    else if (c1 == '.') i += 1;
    if (i > pos_ + 1) {
      while (i < n_ && (c_[i] == '_' || is_alphanumeric(c_[i]))) ++i;
      return one(tok::Capsa{text(pos_ + 1, i)}, i - pos_);
    }
  }
  if (c1 == ':' && c2 == ':' && c3 == ':') return one(tok::SemiSemiSemi{}, 4);
  if (c1 == ':' && c2 == ':') {
    push(tok::ColonColonColon{});
    if ((c3 == '%' || c3 == '@') && is_letter(at(pos_ + 4))) {
      std::size_t i = pos_ + 4;
      while (i < n_ && (c_[i] == '-' || c_[i] == '_' || is_alphanumeric(c_[i]))) ++i;
      push_glued(text(pos_ + 3, i));
      return i;
    }
    return pos_ + 3;
  }
  if (c1 == ':' && c2 == ';' && (c3 == '_' || c3 == '"' || c3 == '\'' || is_alphanumeric(c3)))
    return fail(lex_error("'::;' is retired: adapter metadata is '::::'"));
  if (c1 == ':') return one(tok::ColonColon{}, 2);
  return one(tok::Colon{spaced_ && space_or_end(pos_ + 1)}, 1);
}

Lexer::Step Lexer::lex_semi() {
  const char32_t c1 = at(pos_ + 1), c2 = at(pos_ + 2);
  if (c1 == ';' && c2 == '-') {
    const char32_t mark = sibling_mark(pos_ + 3);
    return one(tok::FollowingSiblings{mark}, mark == U' ' ? 3 : 4);
  }
  if (c1 == ';' && c2 == ';') return fail(lex_error("';;;' is retired: adapter metadata is '::::'"));
  if (c1 == '-') return one(tok::NextSibling{}, 2);
  return one(tok::Semi{}, 1);
}

Lexer::Step Lexer::lex_lt() {
  const char32_t c1 = at(pos_ + 1), c2 = at(pos_ + 2);
  if (c1 == '~') return fail(lex_error("'<~' is retired: write '<--'"));
  if (c1 == '=' && c2 == '>') return one(tok::Correlate{}, 3);
  if (c1 == '=') return spaced_operator(tok::Le{}, "<=", 2);
  if (c1 == '<') {
    const char32_t mark = sibling_mark(pos_ + 2);
    return one(tok::PrecedingSiblings{mark}, mark == U' ' ? 2 : 3);
  }
  if (c1 == '-' && c2 == '-' && !is_ascii_digit(at(pos_ + 3))) return one(tok::ReverseResolve{}, 3);
  if (c1 == '-' && is_ascii_digit(c2)) return one(tok::Lt{false, spaced_}, 1);
  if (c1 == '-') return one(tok::ArrowIn{}, 2);
  return one(tok::Lt{space_or_end(pos_ + 1), spaced_}, 1);
}

Lexer::Step Lexer::lex_eq() {
  const char32_t c1 = at(pos_ + 1);
  if (c1 == '~') return fail(lex_error("'=~' is retired: the pattern comparison is '==' ('== (/…/)')"));
  if (c1 == '>') return one(tok::ValueMatch{}, 2);
  if (c1 == '=') return spaced_operator(tok::MatchEq{}, "==", 2);
  if (!spaced_ && count() > 0) {
    const auto* name = out_.tokens.back().as<tok::Name>();
    if (name && !name->quoted &&
        (name->text == "-" || is_option_name(name->text) ||
         (name->glued && count() >= 2 && out_.tokens[count() - 2].is(TokenKind::DashDash))))
      return one(tok::OptEq{}, 1);
  }
  if (count() == 0) return one(tok::Eq{}, 1);
  return spaced_operator(tok::Eq{}, "=", 1);
}

Lexer::Step Lexer::lex_gt() {
  const char32_t c1 = at(pos_ + 1);
  if (c1 == '=') return spaced_operator(tok::Ge{}, ">=", 2);
  if (c1 == '>') {
    const char32_t mark = sibling_mark(pos_ + 2);
    return one(tok::FollowingSiblings{mark}, mark == U' ' ? 2 : 3);
  }
  if (!brackets_.empty() && brackets_.back() == BracketKind::TraitParen)
    return fail(lex_error("a '(:' trait closes with ')', not '>'"));
  return one(tok::Gt{space_or_end(pos_ + 1), spaced_}, 1);
}

Lexer::Step Lexer::lex_at() {
  const char32_t c1 = at(pos_ + 1);
  if (c1 == '(') {
    if (spaced_ || last_is(TokenKind::LParen) || last_is(TokenKind::IdAnchorOpen) || last_is(TokenKind::Comma) ||
        last_is(TokenKind::Semi))
      return one(tok::At{}, 1);
    return fail(lex_error("a list literal follows whitespace: write ' @(…)'"));
  }
  if (is_name_char(c1) && (last_is(TokenKind::Slash) || last_is(TokenKind::SlashSlash) ||
                           last_is(TokenKind::Backslash) || last_is(TokenKind::BackslashBackslash))) {
    // An attribute step: "/@name".
    std::size_t i = pos_ + 1;
    while (i < n_ && is_name_char(c_[i]) && !(c_[i] == '-' && (at(i + 1) == '-' || at(i + 1) == '>'))) ++i;
    if (i > pos_ + 1) {
      push_name(text(pos_, i), !spaced_);
      return i;
    }
  }
  return one(tok::At{}, 1);
}

Lexer::Step Lexer::lex_underscore() {
  const char32_t c1 = at(pos_ + 1);
  if (c1 == '_' && !is_name_char(at(pos_ + 2))) return one(tok::Pipe{}, 2);
  if (c1 == '(' || c1 == '*' || c1 == '+' || c1 == '-' || c1 == '.' || c1 == '_' || is_alphanumeric(c1))
    return lex_name();
  if (glued_after_sigil()) return lex_name();
  return one(tok::Driver{}, 1);
}

Lexer::Step Lexer::lex_tilde() {
  const char32_t c1 = at(pos_ + 1);
  if (c1 == '(') return fail(lex_error("'~(…)' is retired: the regex literal is '(/…/)'"));
  if (c1 == '>') return fail(lex_error("'~>' is retired: write '-->'"));
  return fail(lex_error("'~' is not an operator: the regex literal is '(/…/)', the resolution '-->'"));
}

Lexer::Step Lexer::lex_open_paren() {
  const std::size_t p = pos_;
  const char32_t c1 = at(p + 1), c2 = at(p + 2);
  const bool glued = glued_to_call_head();
  // Retired served-node forms "((_))" and "((_N))".
  if (c1 == '(' && c2 == '_') {
    if (at(p + 3) == ')') {
      return fail(lex_error("'((_))' and '((_N))' are retired: the served node is '((0))', the joined '((N))'"));
    }
    std::size_t i = p + 3;
    while (i < n_ && is_ascii_digit(c_[i])) ++i;
    if (i > p + 3 && at(i) == ')' && at(i + 1) == ')')
      return fail(lex_error("'((_))' and '((_N))' are retired: the served node is '((0))', the joined '((N))'"));
  }
  if (!glued) {
    if (c1 == '(' && c2 == '!') return one(tok::IdAnchorOpen{}, 3);
    if (auto end = lex_shorthand()) return *end;
    if (c1 == '/' && c2 != '/') {
      const bool flags_allowed = !follows_step(static_cast<std::ptrdiff_t>(count()));
      if (auto lit = lex_regex_literal(p, flags_allowed)) {
        push(tok::Regex{std::move(lit->first)});
        return lit->second;
      }
    }
  }
  if (c1 == ':' && c2 != '-' && c2 != ':') {
    const bool head_follows_step = glued && follows_step(static_cast<std::ptrdiff_t>(count()) - 1);
    if ((!glued || head_follows_step) && looks_like_trait(p + 2)) {
      brackets_.push_back(BracketKind::TraitParen);
      return one(tok::Lt{false, spaced_}, 2);
    }
  }
  if (c1 == '?') {
    brackets_.push_back(BracketKind::PredicateParen);
    return one(tok::LBracket{}, 2);
  }
  if (c1 == ';' && !glued) return lex_shell_literal();
  if (c1 == '+') {
    std::size_t i = p + 2, semis = 0, digits = 0;
    for (; i < n_ && (c_[i] == ';' || is_ascii_digit(c_[i])); ++i) {
      if (c_[i] == ';') ++semis;
      else ++digits;
    }
    if (at(i) == ')' && semis == 1 && digits >= 1) {
      auto q = lex_quantifier(p + 2, ')');
      if (!q) return fail(std::move(q.error()));
      push(std::move(q->first));
      return q->second;
    }
  }
  brackets_.push_back(BracketKind::PlainParen);
  return one(tok::LParen{}, 1);
}

// "(.name)", "((3))", "(=tag!)" and the other parenthesised shorthands, which
// become ordinary tokens at once. Gives the end of the form, or nothing.
std::optional<std::size_t> Lexer::lex_shorthand() {
  const std::size_t p = pos_;
  const char32_t c1 = at(p + 1);
  const bool twin = c1 == '(';
  const bool amp_form = c1 == '=';
  const bool dollar_form = c1 == ',';
  const std::size_t inner_start = twin ? p + 2 : p + 1;
  std::size_t i = (twin || amp_form || dollar_form) ? p + 2 : p + 1;
  while (i < n_ && (c_[i] == '@' || is_name_char(c_[i]))) ++i;
  if (amp_form && at(i) == '!' && at(i + 1) == ')') ++i;
  const std::u32string_view inner = std::u32string_view(c_).substr(inner_start, i - inner_start);
  auto all_digits = [](std::u32string_view s) {
    if (s.empty()) return false;
    for (char32_t ch : s)
      if (!is_ascii_digit(ch)) return false;
    return true;
  };

  if (twin) {
    if (at(i) != ')' || at(i + 1) != ')') return std::nullopt;
    if (inner == U"0") {
      push(tok::Driver{});
    } else if (inner.empty()) {
      push(tok::Caret{});
    } else if (all_digits(inner)) {
      push(tok::Dollar{});
      push(tok::Dollar{});
      push_glued(encode_range(inner));
    } else if (inner[0] == '.' && all_digits(inner.substr(1))) {
      push(tok::MarkOpen{});
      push_glued(encode_range(inner.substr(1)));
      push(tok::RParen{});
    } else if (inner == U"@" || inner == U"*") {
      push(tok::MarkOpen{});
      push(tok::At{});
      push(tok::RParen{});
    } else if (inner[0] == '@' || inner[0] == '*') {
      push(tok::MarkOpen{});
      push(tok::At{});
      push_glued(encode_range(inner.substr(1)));
      push(tok::RParen{});
    } else {
      push(tok::MarkOpen{});
      push_glued(encode_range(inner));
      push(tok::RParen{});
    }
    return i + 2;
  }

  if (at(i) != ')' || inner.empty()) return std::nullopt;
  if (inner == U"*." || inner == U"*-") {
    push(tok::At{});
    push_glued(encode_range(inner.substr(1)));
  } else if (inner == U"-" || inner == U"." || inner == U"_") {
    push(tok::Dollar{});
    push_glued(encode_range(inner));
  } else if (inner == U"*") {
    push(tok::At{});
    push_glued("*");
  } else if (inner.size() >= 2 && inner[0] == '.') {
    push(tok::Dollar{});
    push_glued(encode_range(inner));
  } else if (all_digits(inner)) {
    push(tok::Dollar{});
    push_glued(encode_range(inner));
  } else if (inner.size() >= 2 && inner[0] == '=') {
    std::u32string_view rest = inner.substr(1);
    while (!rest.empty() && rest.back() == '!') rest.remove_suffix(1);
    if (rest.empty() || has_non_word_char(rest)) return std::nullopt;
    push(tok::Amp{});
    push_glued(encode_range(rest));
    if (inner.back() == '!') push(tok::Bang{});
  } else if (inner.size() >= 2 && inner[0] == ',') {
    const std::u32string_view rest = inner.substr(1);
    if (has_non_word_char(rest)) return std::nullopt;
    push(tok::Dollar{});
    push_glued(encode_range(rest));
  } else {
    return std::nullopt;
  }
  return i + 1;
}

// "(/pattern/)" or "(/pattern/flags)"; nothing when the literal does not close.
std::optional<std::pair<std::string, std::size_t>> Lexer::lex_regex_literal(std::size_t p, bool flags_allowed) {
  const std::size_t from = p + 2;
  // A failed attempt with flags allowed also settles every later attempt that
  // starts inside the text it read; one without flags settles those without.
  if (from <= regex_dead_end_[1]) return std::nullopt;
  if (!flags_allowed && from <= regex_dead_end_[0]) return std::nullopt;
  std::string pattern;
  std::size_t i = from;
  while (true) {
    if (i >= n_ || c_[i] == '\n') {
      std::size_t& dead = regex_dead_end_[flags_allowed ? 1 : 0];
      dead = std::max(dead, i);
      return std::nullopt;
    }
    const char32_t ch = c_[i];
    if (ch == '\\') {
      if (i + 1 >= n_) {
        pattern += '\\';
        ++i;
        continue;
      }
      if (c_[i + 1] == '/') {
        pattern += '/';
      } else {
        pattern += '\\';
        utf8::append(pattern, c_[i + 1]);
      }
      i += 2;
      continue;
    }
    if (ch == '/') {
      std::size_t j = i + 1;
      if (flags_allowed)
        while (j < n_ && (c_[j] == 'i' || c_[j] == 'm' || c_[j] == 's' || c_[j] == 'x')) ++j;
      if (at(j) == ')') {
        if (j == i + 1) return std::pair{std::move(pattern), j + 1};
        std::string folded = "(?";
        folded += text(i + 1, j);
        folded += ')';
        folded += pattern;
        return std::pair{std::move(folded), j + 1};
      }
      pattern += '/';
      ++i;
      continue;
    }
    utf8::append(pattern, ch);
    ++i;
  }
}

// Answers every "(:" look-ahead of the text in one backward pass, so that each
// is constant-time: the closer of a position is the first ")" that takes the
// parenthesis depth below the depth at that position, and the look-ahead holds
// when no breaking character lies between the two.
void Lexer::build_trait_answers() {
  trait_answers_built_ = true;
  trait_answer_.assign(n_, false);
  std::vector<bool> breaks(n_, false);
  std::ptrdiff_t depth = 0, min_depth = 0, max_depth = 0;
  std::size_t pipes = 0;
  for (std::size_t k = 0; k < n_; ++k) {
    const char32_t ch = c_[k];
    bool b = is_trait_breaker(ch) || (ch == '-' && k > 0 && is_whitespace(c_[k - 1]));
    if (ch == '|') {
      ++pipes;
      // "|" passes only as a pair "||": the last of an odd run breaks.
      if (at(k + 1) != '|' && pipes % 2 == 1) b = true;
    } else {
      pipes = 0;
    }
    breaks[k] = b;
    if (ch == '(') ++depth;
    else if (ch == ')') --depth;
    min_depth = std::min(min_depth, depth);
    max_depth = std::max(max_depth, depth);
  }
  struct Closer {
    std::size_t pos;
    std::size_t breaks_after;  // breaking characters from pos to the end
  };
  // nearest[d]: the nearest ")" to the right that leaves depth d.
  std::vector<Closer> nearest(static_cast<std::size_t>(max_depth - min_depth) + 1, Closer{n_, 0});
  std::size_t breaks_after = 0;
  for (std::size_t k = n_; k-- > 0;) {
    const char32_t ch = c_[k];
    if (ch == '(') --depth;
    else if (ch == ')') ++depth;
    // depth is now the depth before position k.
    if (breaks[k]) ++breaks_after;
    const auto slot = static_cast<std::size_t>(depth - min_depth);
    if (ch == ')') nearest[slot] = Closer{k, breaks_after};
    if (k >= 2 && c_[k - 2] == '(' && c_[k - 1] == ':') {
      const Closer& closer = nearest[slot];
      trait_answer_[k] = ch == ')' || closer.pos >= n_ || breaks_after == closer.breaks_after;
    }
  }
}

bool Lexer::looks_like_trait(std::size_t s) {
  if (s >= n_ || c_[s] == ')') return true;
  if (!trait_answers_built_) build_trait_answers();
  return trait_answer_[s];
}

Lexer::Step Lexer::lex_shell_literal() {
  std::u32string content;
  std::size_t i = pos_ + 2, depth = 0;
  auto unterminated = [] { return fail(lex_error("unterminated shell literal '(;…)': no balancing ')'")); };
  while (true) {
    if (i >= n_) return unterminated();
    const char32_t ch = c_[i];
    if (ch == '"' || ch == '\'') {
      content += ch;
      ++i;
      while (i < n_ && c_[i] != ch) content += c_[i++];
      if (i >= n_) return unterminated();
      content += ch;
      ++i;
    } else if (ch == '(') {
      content += ch;
      ++depth;
      ++i;
    } else if (ch == ')') {
      ++i;
      if (depth == 0) break;
      content += ch;
      --depth;
    } else if (ch == '\\' && at(i + 1) == ')') {
      content += U')';
      i += 2;
    } else {
      content += ch;
      ++i;
    }
  }
  bool digit = false, only_count = true;
  for (char32_t ch : content) {
    if (is_ascii_digit(ch)) digit = true;
    else if (ch != ';') only_count = false;
  }
  if (digit && only_count) return fail(lex_error("the rounded quantifier is (+m;n) — (;…) is the shell literal"));
  auto pieces = lex_interpolated(content, 0, std::nullopt);
  if (!pieces) return fail(std::move(pieces.error()));
  push(tok::Shell{std::move(pieces->first)});
  return i;
}

// The body of a double-quoted string, a backquoted literal or a shell
// literal's content, cut into text pieces and holes. Without a closer the
// body runs to the end of `chars`.
Result<std::pair<InterpPieces, std::size_t>> Lexer::lex_interpolated(std::u32string_view chars, std::size_t from,
                                                                     std::optional<char32_t> closer) const {
  const std::size_t n = chars.size();
  auto at_ = [&](std::size_t k) { return k < n ? chars[k] : kEnd; };
  InterpPieces pieces;
  std::string piece;
  auto flush = [&] {
    if (!piece.empty()) pieces.push_back(InterpPiece::literal(std::move(piece)));
    piece.clear();
  };
  // Reads a hole from `j` to the closing character at nesting depth zero;
  // "'…'" runs are copied whole. Gives the closing position or n.
  auto hole_end = [&](std::size_t j, char32_t open, char32_t close) {
    std::size_t depth = 0;
    while (j < n) {
      const char32_t ch = chars[j];
      if (ch == '\'') {
        ++j;
        while (j < n && chars[j] != '\'') ++j;
        if (j >= n) return n;
        ++j;
        continue;
      }
      if (ch == open) {
        ++depth;
      } else if (ch == close) {
        if (depth == 0) return j;
        --depth;
      }
      ++j;
    }
    return n;
  };
  std::size_t i = from;
  while (true) {
    if (i >= n) {
      if (!closer) {
        flush();
        return std::pair{std::move(pieces), i};
      }
      return fail(lex_error("unterminated quoted name (\"…)"));
    }
    const char32_t ch = chars[i];
    if (closer && ch == *closer) {
      flush();
      return std::pair{std::move(pieces), i + 1};
    }
    if (ch == '$' && at_(i + 1) == '{') {
      flush();
      const std::size_t end = hole_end(i + 2, '{', '}');
      if (end >= n) return fail(lex_error("unterminated interpolation '${…' (missing '}')"));
      const std::u32string_view hole = chars.substr(i + 2, end - (i + 2));
      bool blank = true;
      for (char32_t h : hole)
        if (!is_whitespace(h)) blank = false;
      if (blank) return fail(lex_error("empty interpolation '${}'"));
      pieces.push_back(InterpPiece::hole(encode_range(hole)));
      i = end + 1;
      continue;
    }
    if (ch == '(' && at_(i + 1) == ',') {
      flush();
      const std::size_t end = hole_end(i + 2, '(', ')');
      if (end >= n) return fail(lex_error("unterminated interpolation '(,…' (missing ')')"));
      pieces.push_back(InterpPiece::hole(encode_range(chars.substr(i + 2, end - (i + 2)))));
      i = end + 1;
      continue;
    }
    if (ch == '\\') {
      const char32_t next = at_(i + 1);
      if (next == '"' || next == '$' || next == '(' || next == '\\' || next == '`') {
        utf8::append(piece, next);
        i += 2;
        continue;
      }
    }
    utf8::append(piece, ch);
    ++i;
  }
}

// "{n}", "{m;n}", "{m;}" and their rounded forms "(+m;n)"; `from` is just past
// the opener.
Result<std::pair<tok::Quant, std::size_t>> Lexer::lex_quantifier(std::size_t from, char32_t closer) const {
  auto malformed = [&] {
    return fail(lex_error(closer == ')' ? "malformed quantifier '(;…)': write (;n), (;m;n), or (;m;)"
                                        : "malformed quantifier '{…}': write {n}, {m;n}, or {m;}"));
  };
  const std::u32string_view chars(c_);
  std::size_t i = from;
  const auto min = read_count(chars, i);
  if (!min) return malformed();
  if (at(i) == closer) return std::pair{tok::Quant{*min, *min}, i + 1};
  if (at(i) == ',') return fail(lex_error("the comma is retired in a quantifier: write {m;n} (rounded (+m;n))"));
  if (at(i) == ';') {
    ++i;
    const auto max = read_count(chars, i);
    if (at(i) == closer) return std::pair{tok::Quant{*min, max}, i + 1};
  }
  return malformed();
}

Lexer::Step Lexer::lex_double_quoted() {
  auto body = lex_interpolated(c_, pos_ + 1, U'"');
  if (!body) return fail(std::move(body.error()));
  InterpPieces& pieces = body->first;
  if (pieces.empty()) {
    push(tok::Name{std::string(), true, !spaced_});
  } else if (pieces.size() == 1 && pieces[0].kind == InterpPiece::Kind::Text) {
    push(tok::Name{std::move(pieces[0].text), true, !spaced_});
  } else {
    push(tok::Interp{std::move(pieces)});
  }
  return body->second;
}

Lexer::Step Lexer::lex_backquoted() {
  auto body = lex_interpolated(c_, pos_ + 1, U'`');
  if (!body) return fail(std::move(body.error()));
  push(tok::Shell{std::move(body->first)});
  return body->second;
}

// "s/pattern/replacement/mods" after a pipe.
Lexer::Step Lexer::lex_substitution() {
  std::string parts[2];
  int part = 0;
  std::size_t i = pos_ + 2;
  while (true) {
    if (i >= n_) return fail(lex_error("unterminated substitution 's/pat/repl/'"));
    const char32_t ch = c_[i];
    if (ch == '\\' && at(i + 1) == '/') {
      parts[part] += '/';
      i += 2;
      continue;
    }
    if (ch == '/') {
      if (part == 0) {
        part = 1;
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < n_ && c_[j] < 0x80 && is_letter(c_[j])) ++j;
      push(tok::Subst(parts[0], parts[1], text(i + 1, j)));
      return j;
    }
    utf8::append(parts[part], ch);
    ++i;
  }
}

}  // namespace

Result<Lexed> lex(std::string_view text) { return Lexer(text).run(); }

Result<std::vector<Token>> lex_tokens(std::string_view text) {
  auto lexed = lex(text);
  if (!lexed) return fail(std::move(lexed.error()));
  return std::move(lexed->tokens);
}

bool reads_as_step_name(std::string_view name) {
  // The step parser reads a name test that starts with ".." as the parent
  // step whatever follows, so the lexer alone does not decide those.
  if (name.empty() || name.starts_with("..")) return false;
  std::string text = "/";
  text += name;
  auto tokens = lex_tokens(text);
  if (!tokens || tokens->size() != 2 || !(*tokens)[0].is<tok::Slash>()) return false;
  const auto* read = (*tokens)[1].as<tok::Name>();
  return read && !read->quoted && read->text == name;
}

bool bare_step_name(std::string_view name) {
  const auto ascii_alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (name.empty()) return false;
  // Letters and digits, then "_" too: the usual spelling, bare without asking.
  bool usual = ascii_alnum(name.front());
  for (std::size_t i = 1; usual && i < name.size(); ++i) usual = ascii_alnum(name[i]) || name[i] == '_';
  if (usual) return true;
  // A letter first and a letter or digit last, "-" or "." alone between
  // them ("first-name", "v1.2"): a name as it reads, without asking.
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  bool joined = letter(name.front()) && ascii_alnum(name.back());
  for (std::size_t i = 1; joined && i + 1 < name.size(); ++i) {
    const char c = name[i];
    const bool mark = c == '-' || c == '.';
    joined = ascii_alnum(c) || c == '_' || (mark && name[i - 1] != '-' && name[i - 1] != '.');
  }
  if (joined) return true;
  // Before the next "/", a final dot could begin the parent step.
  if (name.ends_with('.')) return false;
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = utf8::next(name, i);
    if (!is_alphanumeric(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return reads_as_step_name(name);
}

void append_step_name(std::string& out, std::string_view name) {
  if (bare_step_name(name)) {
    out += name;
    return;
  }
  out.push_back('"');
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const char next = i + 1 < name.size() ? name[i + 1] : '\0';
    if (c == '"' || c == '\\' || (c == '$' && next == '{') || (c == '(' && next == ',')) out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace vesko::lexer
