#include "vesko-jq/src/jq.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <iterator>
#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "encoding/utf8.hpp"

namespace vesko::jq {

namespace {

constexpr std::string_view kValueNote =
    "value projection: scalar leaves agree with jq; a container projects as empty here \xE2\x80\x94 "
    "pipe it through | json to serialize the subtree";
constexpr std::string_view kCollectNote = "array collect: Vesko streams the values; jq boxes them into one array";
constexpr std::string_view kKeysNote = "keys: Vesko streams the names; jq boxes them into one array";
constexpr std::string_view kMapNote = "map: Vesko streams the mapped values; jq boxes them into one array";
constexpr std::string_view kSliceNote = "slice: Vesko streams the selected elements; jq boxes them into one array";
constexpr std::string_view kOptionalNote =
    "?: a missing key is an empty result in Vesko (jq yields null, or a type error without ?)";
constexpr std::string_view kTruthNote = "select(.key): 0 and \"\" are falsy in Vesko but truthy in jq";

// Groups in a condition recurse; deeper input is refused before the stack is at risk.
constexpr std::size_t kMaxGroupDepth = 64;

// ASCII answers without a property lookup: filters are mostly ASCII.
bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Letters, and numerals of the categories Nd, Nl and No.
bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c) || is_ascii_digit(c);
  return is_alphabetic(c) || (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

bool is_name_start(char32_t c) { return is_ascii_letter(c) || c == '_' || (c >= 0x80 && is_alphabetic(c)); }

bool is_name_char(char32_t c) { return is_alphanumeric(c) || c == '_'; }

constexpr std::string_view kRefusedWords[] = {"as",   "if",   "def",   "end",   "try",    "then",    "elif",
                                              "else", "catch", "label", "reduce", "import", "foreach", "include"};

struct Command {
  std::string_view jq;
  std::string_view written;
};
constexpr Command kCommands[] = {
    {"sort", "sort"}, {"min", "min"},         {"max", "max"},   {"first", "first"},
    {"last", "last"}, {"reverse", "reverse"}, {"join", "join"}, {"unique", "unique @| sort"},
    {"sum", "sum"},
};

// A key the query lexer would cut or read as an operator ("..", the parent
// step; "a--b", an edge step; "_", the served node) is no bare name.
bool reads_as_other_token(std::string_view key) {
  return key == "_" || key == ".." || key == "..." || key.find("--") != std::string_view::npos;
}

// Double quotes in the query language open holes at "${" and "(," and treat a
// backslash before a double quote, "$", "(", a backslash or a backquote as an
// escape. Only those spots are escaped, so every other text is written as is.
std::string double_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool last = i + 1 == text.size();
    const char next = last ? '\0' : text[i + 1];
    bool escape = false;
    switch (c) {
      case '"': escape = true; break;
      case '\\':
        escape = last || next == '"' || next == '$' || next == '(' || next == '\\' || next == '`';
        break;
      case '$': escape = next == '{'; break;
      case '(': escape = next == ','; break;
      default: break;
    }
    if (escape) out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The text of a number operand: "-"? digits ("." digits)?.
bool is_number_text(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  bool dot = false;
  for (char c : text) {
    if (c == '.' && !dot) dot = true;
    else if (c < '0' || c > '9') return false;
  }
  return true;
}

// The parse of one filter: its tokens, the current index, and the notes so far.
class Parser {
 public:
  explicit Parser(std::vector<JqToken> tokens) : tokens_(std::move(tokens)) {}

  std::expected<std::string, JqError> filter();
  std::vector<std::string> take_notes() { return std::move(notes_); }

 private:
  using Text = std::expected<std::string, JqError>;
  using Kind = std::expected<StageKind, JqError>;
  struct Operand {
    std::string text;
    bool is_path = false;
  };

  const JqToken* current() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
  bool at(TokenKind kind) const { return pos_ < tokens_.size() && tokens_[pos_].kind == kind; }
  bool at_name(std::string_view name, bool call) const {
    const JqToken* t = current();
    return t && t->kind == TokenKind::Name && t->text == name && t->call == call;
  }
  void advance() { ++pos_; }
  std::optional<JqToken> next_token() {
    std::optional<JqToken> t;
    if (pos_ < tokens_.size()) t = tokens_[pos_];
    ++pos_;
    return t;
  }
  // Only punctuation kinds are ever expected, so the kind alone decides.
  std::expected<void, JqError> expect(TokenKind kind, std::string_view description) {
    if (at(kind)) {
      advance();
      return {};
    }
    const JqToken* t = current();
    return std::unexpected(JqError::syntax(fmt::format("expected {}", description), t ? t->offset : 0));
  }
  // Equal neighbours collapse as they arrive, so long condition chains keep one note.
  void note(std::string_view text) {
    if (notes_.empty() || notes_.back() != text) notes_.emplace_back(text);
  }
  std::string shown(std::string_view end_word) const {
    const JqToken* t = current();
    return t ? t->to_string() : std::string(end_word);
  }

  Kind stages(std::string& out);
  Text array_functions();
  Kind parse_stage(std::string& out, StageKind previous);
  std::expected<std::string, JqError> command_text(const JqToken& name, std::string_view command);
  Kind parse_path(std::string& out);
  std::expected<std::optional<std::int64_t>, JqError> parse_index();
  Text parse_or();
  Text parse_and();
  Text parse_comparison();
  std::expected<Operand, JqError> parse_operand();

  std::vector<JqToken> tokens_;
  std::size_t pos_ = 0;
  std::vector<std::string> notes_;
  std::size_t group_depth_ = 0;
};

std::expected<std::string, JqError> Parser::filter() {
  std::string out;
  if (at(TokenKind::LBracket)) {
    advance();
    auto last = stages(out);
    if (!last) return std::unexpected(last.error());
    if (auto e = expect(TokenKind::RBracket, "']' to close the array collect"); !e) return std::unexpected(e.error());
    if (*last != StageKind::Computed) out += "::";
    note(kCollectNote);
    auto functions = array_functions();
    if (!functions) return std::unexpected(functions.error());
    out += *functions;
  } else {
    auto last = stages(out);
    if (!last) return std::unexpected(last.error());
    switch (*last) {
      case StageKind::Computed:
        break;
      case StageKind::Mapped:
        out += "::";
        break;
      case StageKind::Nodes:
      case StageKind::Slice:
        if (out.empty()) out = "^";
        out += "::";
        note(kValueNote);
        break;
    }
  }
  if (const JqToken* t = current())
    return std::unexpected(JqError::syntax(fmt::format("unexpected trailing '{}'", t->to_string()), t->offset));
  return out;
}

// Stages separated by "|", each given the kind the one before it left.
Parser::Kind Parser::stages(std::string& out) {
  auto kind = parse_stage(out, StageKind::Nodes);
  while (kind && at(TokenKind::Pipe)) {
    advance();
    kind = parse_stage(out, *kind);
  }
  return kind;
}

Parser::Text Parser::array_functions() {
  std::string out;
  while (at(TokenKind::Pipe)) {
    advance();
    const JqToken* t = current();
    if (!t)
      return std::unexpected(JqError::unsupported("'end' after an array collect (only array functions follow)"));
    if (at_name("length", false)) {
      advance();
      out += " @| count";
      continue;
    }
    std::optional<std::string_view> command;
    if (t->kind == TokenKind::Name) command = command_name(t->text);
    if (!command)
      return std::unexpected(JqError::unsupported(
          fmt::format("'{}' after an array collect (only array functions follow)", t->to_string())));
    const JqToken name = *t;
    advance();
    auto text = command_text(name, *command);
    if (!text) return std::unexpected(text.error());
    out += " @| ";
    out += *text;
  }
  return out;
}

// The command after its name has been consumed: the table's text, or with a
// call its one string argument as a literal.
std::expected<std::string, JqError> Parser::command_text(const JqToken& name, std::string_view command) {
  if (!name.call) return std::string(command);
  if (auto e = expect(TokenKind::LParen, "'('"); !e) return std::unexpected(e.error());
  auto arg = next_token();
  if (!arg || arg->kind != TokenKind::Str)
    return std::unexpected(JqError::unsupported(fmt::format("{} with a non-literal argument", name.text)));
  if (auto e = expect(TokenKind::RParen, "')'"); !e) return std::unexpected(e.error());
  auto lit = literal(arg->text);
  if (!lit) return std::unexpected(lit.error());
  return fmt::format("{}({})", command, *lit);
}

Parser::Kind Parser::parse_stage(std::string& out, StageKind previous) {
  const JqToken* t = current();
  if (!t) return std::unexpected(JqError::syntax("expected a command, found end", 0));
  switch (t->kind) {
    case TokenKind::Dot:
      if (previous == StageKind::Nodes) return parse_path(out);
      if (previous == StageKind::Slice)
        return std::unexpected(
            JqError::unsupported("navigation on a sliced array (iterate the slice with [] first)"));
      return std::unexpected(JqError::unsupported("navigation after a value-producing command"));
    case TokenKind::DotDot:
      return std::unexpected(
          JqError::unsupported("recursive descent .. (use Vesko's // in a hand-written query)"));
    case TokenKind::LBracket:
      return std::unexpected(
          JqError::unsupported("array construction inside a pipeline (only supported at the start)"));
    case TokenKind::Var:
      return std::unexpected(JqError::unsupported(fmt::format("the variable ${}", t->text)));
    case TokenKind::Name:
      break;
    default:
      return std::unexpected(JqError::syntax(fmt::format("expected a command, found {}", t->to_string()), 0));
  }

  if (at_name("length", false)) {
    advance();
    switch (previous) {
      case StageKind::Nodes: out += "::::length"; break;
      case StageKind::Computed: out += " @| count"; break;
      case StageKind::Slice:
      case StageKind::Mapped: out += ":: @| count"; break;
    }
    return StageKind::Computed;
  }
  if (at_name("keys", false)) {
    if (previous != StageKind::Nodes)
      return std::unexpected(JqError::unsupported("keys after a value-producing command"));
    advance();
    out += "/*:::name @| sort";
    note(kKeysNote);
    return StageKind::Computed;
  }
  if (at_name("map", true)) {
    if (previous == StageKind::Mapped || previous == StageKind::Computed)
      return std::unexpected(JqError::unsupported("map after a value-producing command"));
    advance();
    if (auto e = expect(TokenKind::LParen, "'(' after map"); !e) return std::unexpected(e.error());
    if (previous == StageKind::Nodes) out += "/*";
    if (!at(TokenKind::Dot)) return std::unexpected(JqError::unsupported("map with a non-path body"));
    auto body = parse_path(out);
    if (!body) return std::unexpected(body.error());
    if (*body == StageKind::Slice) return std::unexpected(JqError::unsupported("a slice inside map"));
    if (auto e = expect(TokenKind::RParen, "')' to close map"); !e) return std::unexpected(e.error());
    note(kMapNote);
    return StageKind::Mapped;
  }
  if (at_name("select", true)) {
    if (previous == StageKind::Slice)
      return std::unexpected(JqError::unsupported(
          "select on a sliced array (jq tests the whole array; iterate the slice with [] first)"));
    if (previous != StageKind::Nodes)
      return std::unexpected(JqError::unsupported("select after a value-producing command"));
    // A predicate needs a step to stand on: the query language has none for the
    // root itself, so a leading select has no faithful text.
    if (out.empty())
      return std::unexpected(
          JqError::unsupported("select on the whole input (start with a path such as .[])"));
    advance();
    if (auto e = expect(TokenKind::LParen, "'(' after select"); !e) return std::unexpected(e.error());
    auto condition = parse_or();
    if (!condition) return std::unexpected(condition.error());
    if (auto e = expect(TokenKind::RParen, "')' to close select"); !e) return std::unexpected(e.error());
    // "[2]" is a position in the query language, while jq keeps every input
    // for a number: no faithful text exists.
    if (is_number_text(*condition))
      return std::unexpected(JqError::unsupported("a number as the whole condition (a bracketed number selects a position)"));
    out += '[';
    out += *condition;
    out += ']';
    return StageKind::Nodes;
  }
  if (auto command = command_name(t->text)) {
    const JqToken name = *t;
    advance();
    auto text = command_text(name, *command);
    if (!text) return std::unexpected(text.error());
    switch (previous) {
      case StageKind::Nodes: out += "/*:: @| "; break;
      case StageKind::Computed: out += " @| "; break;
      case StageKind::Slice:
      case StageKind::Mapped: out += ":: @| "; break;
    }
    out += *text;
    return StageKind::Computed;
  }
  return std::unexpected(JqError::unsupported(fmt::format("the {} function", t->text)));
}

Parser::Kind Parser::parse_path(std::string& out) {
  if (auto e = expect(TokenKind::Dot, "'.'"); !e) return std::unexpected(e.error());
  bool slice = false;
  for (;;) {
    while (!slice) {
      while (at(TokenKind::Dot)) advance();
      const JqToken* t = current();
      if (!t) return StageKind::Nodes;
      if (t->kind == TokenKind::Question) {
        advance();
        note(kOptionalNote);
      } else if (t->kind == TokenKind::Str || (t->kind == TokenKind::Name && !t->call)) {
        out += '/';
        out += bare_name(t->text);
        advance();
      } else if (t->kind == TokenKind::LBracket) {
        advance();
        if (at(TokenKind::RBracket)) {
          advance();
          out += "/*";
          continue;
        }
        if (const JqToken* key = current(); key && key->kind == TokenKind::Str) {
          std::string name = bare_name(key->text);
          advance();
          if (auto e = expect(TokenKind::RBracket, "']'"); !e) return std::unexpected(e.error());
          out += '/';
          out += name;
          continue;
        }
        auto a = parse_index();
        if (!a) return std::unexpected(a.error());
        if (at(TokenKind::RBracket)) {
          advance();
          // An absent index before "]" cannot happen: "[]" was read above.
          if (**a >= 0)
            fmt::format_to(std::back_inserter(out), "/{}", **a);
          else
            fmt::format_to(std::back_inserter(out), "/*[{}]", **a);
          continue;
        }
        if (auto e = expect(TokenKind::Colon, "':' or ']' in a bracket segment"); !e)
          return std::unexpected(e.error());
        auto b = parse_index();
        if (!b) return std::unexpected(b.error());
        if (auto e = expect(TokenKind::RBracket, "']' to close the slice"); !e) return std::unexpected(e.error());
        std::string start;
        if (*a) {
          if (**a == std::numeric_limits<std::int64_t>::max())
            return std::unexpected(JqError::unsupported(fmt::format("the index {} (out of range)", **a)));
          start = fmt::format("{}", **a >= 0 ? **a + 1 : **a);
        }
        std::string end;
        if (*b) end = fmt::format("{}", **b > 0 ? **b : **b == 0 ? 0 : **b - 1);
        fmt::format_to(std::back_inserter(out), "/*[{}..{}]", start, end);
        note(kSliceNote);
        slice = true;
      } else {
        return StageKind::Nodes;
      }
    }
    // After a slice only "[]" may follow, to iterate it.
    const JqToken* t = current();
    if (!t) return StageKind::Slice;
    if (t->kind == TokenKind::LBracket && pos_ + 1 < tokens_.size() &&
        tokens_[pos_ + 1].kind == TokenKind::RBracket) {
      pos_ += 2;
      slice = false;
      continue;
    }
    if (t->kind == TokenKind::Dot || t->kind == TokenKind::Str || t->kind == TokenKind::LBracket ||
        (t->kind == TokenKind::Name && !t->call))
      return std::unexpected(JqError::unsupported("indexing into a slice (iterate it with [] first)"));
    return StageKind::Slice;
  }
}

std::expected<std::optional<std::int64_t>, JqError> Parser::parse_index() {
  bool negative = false;
  if (at(TokenKind::Minus)) {
    advance();
    negative = true;
  }
  if (!at(TokenKind::Number)) {
    if (negative) return std::unexpected(JqError::syntax("expected a number after '-'", 0));
    return std::optional<std::int64_t>{};
  }
  const std::string& text = current()->text;
  advance();
  if (text.find('.') != std::string::npos)
    return std::unexpected(JqError::unsupported(fmt::format("the non-integer index {}", text)));
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size())
    return std::unexpected(JqError::syntax(fmt::format("bad number {}", text), 0));
  // from_chars never yields the one value whose negation overflows: "-" is a token of its own.
  return std::optional<std::int64_t>{negative ? -value : value};
}

// Chains of "or" and "and" are loops, so their length never deepens the stack;
// only groups recurse, and their depth is bounded.
Parser::Text Parser::parse_or() {
  auto text = parse_and();
  while (text && at(TokenKind::Or)) {
    advance();
    auto right = parse_and();
    if (!right) return right;
    *text += " || ";
    *text += *right;
  }
  return text;
}

Parser::Text Parser::parse_and() {
  auto text = parse_comparison();
  while (text && at(TokenKind::And)) {
    advance();
    auto right = parse_comparison();
    if (!right) return right;
    *text += " && ";
    *text += *right;
  }
  return text;
}

Parser::Text Parser::parse_comparison() {
  auto left = parse_operand();
  if (!left) return std::unexpected(left.error());
  if (at(TokenKind::Op)) {
    std::string op = current()->text == "==" ? "=" : current()->text;
    advance();
    auto right = parse_operand();
    if (!right) return std::unexpected(right.error());
    if (left->is_path) left->text += "::";
    if (right->is_path) right->text += "::";
    return fmt::format("{} {} {}", left->text, op, right->text);
  }
  if (left->is_path) {
    note(kTruthNote);
    left->text += "::";
  }
  return std::move(left->text);
}

std::expected<Parser::Operand, JqError> Parser::parse_operand() {
  const JqToken* t = current();
  if (!t) return std::unexpected(JqError::syntax("expected a condition, found end", 0));
  switch (t->kind) {
    case TokenKind::Dot: {
      std::string path;
      auto kind = parse_path(path);
      if (!kind) return std::unexpected(kind.error());
      if (*kind == StageKind::Slice) return std::unexpected(JqError::unsupported("a slice inside a condition"));
      if (path.empty()) return Operand{"::", false};
      return Operand{std::move(path), true};
    }
    case TokenKind::LParen: {
      if (group_depth_ == kMaxGroupDepth)
        return std::unexpected(
            JqError::syntax(fmt::format("groups nest deeper than {} levels", kMaxGroupDepth), t->offset));
      advance();
      ++group_depth_;
      auto inner = parse_or();
      --group_depth_;
      if (!inner) return std::unexpected(inner.error());
      if (auto e = expect(TokenKind::RParen, "')' to close the group"); !e) return std::unexpected(e.error());
      // "(1)" and "((1.5))" are shorthands of the query lexer (a capture, a
      // mark); a lone number needs no parentheses anyway.
      if (is_number_text(*inner)) return Operand{std::move(*inner), false};
      return Operand{fmt::format("({})", *inner), false};
    }
    case TokenKind::Minus: {
      advance();
      auto number = next_token();
      if (!number || number->kind != TokenKind::Number)
        return std::unexpected(JqError::syntax("expected a number after '-'", 0));
      return Operand{"-" + number->text, false};
    }
    case TokenKind::Number: {
      Operand operand{t->text, false};
      advance();
      return operand;
    }
    case TokenKind::Str: {
      auto lit = literal(t->text);
      if (!lit) return std::unexpected(lit.error());
      advance();
      return Operand{std::move(*lit), false};
    }
    case TokenKind::Name: {
      if (!(t->text == "has" && t->call))
        return std::unexpected(JqError::unsupported(fmt::format("the {} function in a condition", t->text)));
      advance();
      if (auto e = expect(TokenKind::LParen, "'(' after has"); !e) return std::unexpected(e.error());
      auto key = next_token();
      if (!key || key->kind != TokenKind::Str)
        return std::unexpected(JqError::unsupported("has with a non-literal key"));
      if (auto e = expect(TokenKind::RParen, "')' to close has"); !e) return std::unexpected(e.error());
      return Operand{"/" + bare_name(key->text), false};
    }
    default:
      return std::unexpected(JqError::syntax(fmt::format("expected a condition, found {}", t->to_string()), 0));
  }
}

}  // namespace

std::string JqError::to_string() const {
  if (kind == Kind::Syntax) return fmt::format("jq syntax error at offset {}: {}", offset, message);
  return fmt::format("unsupported jq construct: {}", message);
}

std::string JqToken::to_string() const {
  switch (kind) {
    case TokenKind::Dot: return ".";
    case TokenKind::DotDot: return "..";
    case TokenKind::Pipe: return "|";
    case TokenKind::LBracket: return "[";
    case TokenKind::RBracket: return "]";
    case TokenKind::LParen: return "(";
    case TokenKind::RParen: return ")";
    case TokenKind::Colon: return ":";
    case TokenKind::Comma: return ",";
    case TokenKind::Question: return "?";
    case TokenKind::Minus: return "-";
    case TokenKind::And: return "and";
    case TokenKind::Or: return "or";
    case TokenKind::Not: return "not";
    case TokenKind::Str: return "\"" + text + "\"";
    case TokenKind::Var: return "$" + text;
    case TokenKind::Op:
    case TokenKind::Number:
    case TokenKind::Name: return text;
  }
  return text;
}

std::expected<std::vector<JqToken>, JqError> tokenize(std::string_view source) {
  const std::u32string chars = utf8::decode(source);
  const std::size_t n = chars.size();
  std::vector<JqToken> tokens;
  // Every token holds at least one character; pages past the used ones stay untouched.
  tokens.reserve(n);
  auto at = [&](std::size_t k) -> char32_t { return k < n ? chars[k] : 0; };
  auto text_of = [&](std::size_t from, std::size_t to) {
    return utf8::encode(std::u32string_view(chars).substr(from, to - from));
  };
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = chars[i];
    const std::size_t start = i;
    auto push = [&](TokenKind kind, std::size_t length, std::string text = {}) {
      tokens.push_back(JqToken{kind, std::move(text), false, start});
      i += length;
    };
    if (is_white_space(c)) {
      ++i;
      continue;
    }
    if (c == '!') {
      if (at(i + 1) != '=') return std::unexpected(JqError::syntax("lone '!'", start));
      push(TokenKind::Op, 2, "!=");
      continue;
    }
    if (c == '"') {
      std::string content;
      std::size_t k = i + 1;
      for (;;) {
        if (k >= n) return std::unexpected(JqError::syntax("unterminated string", start));
        const char32_t d = chars[k];
        if (d == '"') break;
        if (d != '\\') {
          utf8::append(content, d);
          ++k;
          continue;
        }
        if (k + 1 >= n) return std::unexpected(JqError::syntax("unterminated string", start));
        const char32_t e = chars[k + 1];
        switch (e) {
          case '"': content += '"'; break;
          case '\\': content += '\\'; break;
          case 'n': content += '\n'; break;
          case 't': content += '\t'; break;
          case '(': return std::unexpected(JqError::unsupported("string interpolation"));
          default: return std::unexpected(JqError::unsupported("the string escape \\" + utf8::encode(e)));
        }
        k += 2;
      }
      push(TokenKind::Str, k + 1 - i, std::move(content));
      continue;
    }
    if (c == '$') {
      std::size_t k = i + 1;
      while (k < n && is_name_char(chars[k])) ++k;
      push(TokenKind::Var, k - i, text_of(i + 1, k));
      continue;
    }
    switch (c) {
      case '(': push(TokenKind::LParen, 1); continue;
      case ')': push(TokenKind::RParen, 1); continue;
      case ',': push(TokenKind::Comma, 1); continue;
      case '-': push(TokenKind::Minus, 1); continue;
      case ':': push(TokenKind::Colon, 1); continue;
      case '?': push(TokenKind::Question, 1); continue;
      case '[': push(TokenKind::LBracket, 1); continue;
      case ']': push(TokenKind::RBracket, 1); continue;
      case '|': push(TokenKind::Pipe, 1); continue;
      case '.':
        if (at(i + 1) == '.')
          push(TokenKind::DotDot, 2);
        else
          push(TokenKind::Dot, 1);
        continue;
      case '<':
      case '>': {
        const bool eq = at(i + 1) == '=';
        std::string op(1, static_cast<char>(c));
        if (eq) op += '=';
        push(TokenKind::Op, eq ? 2 : 1, std::move(op));
        continue;
      }
      case '=':
        if (at(i + 1) != '=') return std::unexpected(JqError::unsupported("assignment (=)"));
        push(TokenKind::Op, 2, "==");
        continue;
      case '{':
        return std::unexpected(JqError::unsupported("object construction {...}"));
      default:
        break;
    }
    if (is_ascii_digit(c)) {
      std::size_t k = i;
      while (k < n && is_ascii_digit(chars[k])) ++k;
      if (at(k) == '.' && is_ascii_digit(at(k + 1))) {
        ++k;
        while (k < n && is_ascii_digit(chars[k])) ++k;
      }
      push(TokenKind::Number, k - i, text_of(i, k));
      continue;
    }
    if (!is_name_start(c))
      return std::unexpected(JqError::syntax(fmt::format("unexpected '{}'", utf8::encode(c)), start));
    std::size_t k = i + 1;
    while (k < n && is_name_char(chars[k])) ++k;
    std::string word = text_of(i, k);
    if (word == "and") {
      push(TokenKind::And, k - i);
    } else if (word == "or") {
      push(TokenKind::Or, k - i);
    } else if (word == "not") {
      push(TokenKind::Not, k - i);
    } else {
      for (std::string_view refused : kRefusedWords)
        if (word.size() <= 7 && word == refused) return std::unexpected(JqError::unsupported(fmt::format("the {} construct", word)));
      const bool call = at(k) == '(';
      push(TokenKind::Name, k - i, std::move(word));
      tokens.back().call = call;
    }
  }
  return tokens;
}

std::string bare_name(std::string_view key) {
  bool bare = !key.empty() && !reads_as_other_token(key);
  for (std::size_t i = 0; bare && i < key.size();) {
    const char32_t c = utf8::next(key, i);
    bare = is_alphanumeric(c) || c == '-' || c == '.' || c == '_';
  }
  if (bare) return std::string(key);
  if (key.find('\'') == std::string_view::npos) return fmt::format("'{}'", key);
  return double_quoted(key);
}

std::expected<std::string, JqError> literal(std::string_view text) {
  if (text.find('"') == std::string_view::npos) return double_quoted(text);
  if (text.find('\'') == std::string_view::npos) return fmt::format("'{}'", text);
  return std::unexpected(JqError::unsupported("a literal containing both quote characters"));
}

std::optional<std::string_view> command_name(std::string_view jq_name) {
  for (const Command& c : kCommands)
    if (c.jq == jq_name) return c.written;
  return std::nullopt;
}

std::expected<Translation, JqError> translate(std::string_view source) {
  auto tokens = tokenize(source);
  if (!tokens) return std::unexpected(tokens.error());
  Parser parser(std::move(*tokens));
  auto text = parser.filter();
  if (!text) return std::unexpected(text.error());
  return Translation{std::move(*text), parser.take_notes()};
}

}  // namespace vesko::jq
