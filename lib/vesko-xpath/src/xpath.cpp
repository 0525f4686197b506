#include "vesko-xpath/src/xpath.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

#include "lexer/lexer.hpp"
#include "encoding/utf8.hpp"
#include "value/value.hpp"

namespace vesko::xpath {

std::string XPathError::to_string() const {
  if (const auto* s = std::get_if<Syntax>(&kind)) {
    return "XPath syntax error at offset " + std::to_string(s->offset) + ": " + s->message;
  }
  return "unsupported XPath construct: " + std::get<Unsupported>(kind).message;
}

std::string XPathToken::shown() const {
  switch (kind) {
    case TokenKind::Slash: return "/";
    case TokenKind::DoubleSlash: return "//";
    case TokenKind::Pipe: return "|";
    case TokenKind::LBracket: return "[";
    case TokenKind::RBracket: return "]";
    case TokenKind::LParen: return "(";
    case TokenKind::RParen: return ")";
    case TokenKind::At: return "@";
    case TokenKind::Comma: return ",";
    case TokenKind::Dot: return ".";
    case TokenKind::DotDot: return "..";
    case TokenKind::Star: return "*";
    case TokenKind::Minus: return "-";
    case TokenKind::Plus: return "+";
    case TokenKind::Op:
    case TokenKind::Number:
    case TokenKind::Name: return text;
    case TokenKind::Str: return "'" + text + "'";
    case TokenKind::Axis: return text + "::";
  }
  return text;
}

namespace {

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool starts_name(char32_t c) { return c == '_' || lexer::is_letter(c); }

bool continues_name(char32_t c) { return c == '-' || c == '.' || c == '_' || lexer::is_alphanumeric(c); }

std::string encode_range(std::u32string_view chars, std::size_t from, std::size_t to) {
  std::string out;
  out.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) utf8::append(out, chars[i]);
  return out;
}

}  // namespace

std::expected<std::vector<XPathToken>, XPathError> tokenize(std::string_view source) {
  const std::u32string chars = utf8::decode(source);
  const std::size_t n = chars.size();
  auto at = [&](std::size_t i) -> char32_t { return i < n ? chars[i] : U'\0'; };
  std::vector<XPathToken> tokens;
  auto push = [&](TokenKind kind, std::size_t offset, std::string text = {}, bool call = false) {
    tokens.push_back(XPathToken{kind, std::move(text), call, offset});
  };

  std::size_t i = 0;
  while (i < n) {
    const char32_t c = chars[i];
    const std::size_t start = i;
    if (lexer::is_whitespace(c)) {
      ++i;
      continue;
    }
    switch (c) {
      case '!':
        if (at(i + 1) != '=') return std::unexpected(XPathError::syntax("lone '!'", start));
        push(TokenKind::Op, start, "!=");
        i += 2;
        continue;
      case '"':
      case '\'': {
        std::size_t j = i + 1;
        while (j < n && chars[j] != c) ++j;
        if (j >= n) return std::unexpected(XPathError::syntax("unterminated string literal", start));
        push(TokenKind::Str, start, encode_range(chars, i + 1, j));
        i = j + 1;
        continue;
      }
      case '(': push(TokenKind::LParen, start); ++i; continue;
      case ')': push(TokenKind::RParen, start); ++i; continue;
      case '*': push(TokenKind::Star, start); ++i; continue;
      case ',': push(TokenKind::Comma, start); ++i; continue;
      case '-': push(TokenKind::Minus, start); ++i; continue;
      case '@': push(TokenKind::At, start); ++i; continue;
      case '[': push(TokenKind::LBracket, start); ++i; continue;
      case ']': push(TokenKind::RBracket, start); ++i; continue;
      case '|': push(TokenKind::Pipe, start); ++i; continue;
      case '.':
        if (at(i + 1) == '.') {
          push(TokenKind::DotDot, start);
          i += 2;
        } else if (is_ascii_digit(at(i + 1))) {
          std::size_t j = i + 1;
          while (j < n && is_ascii_digit(chars[j])) ++j;
          push(TokenKind::Number, start, "0." + encode_range(chars, i + 1, j));
          i = j;
        } else {
          push(TokenKind::Dot, start);
          ++i;
        }
        continue;
      case '/':
        if (at(i + 1) == '/') {
          push(TokenKind::DoubleSlash, start);
          i += 2;
        } else {
          push(TokenKind::Slash, start);
          ++i;
        }
        continue;
      case '<':
      case '>': {
        std::string op(1, static_cast<char>(c));
        if (at(i + 1) == '=') op += '=';
        i += op.size();
        push(TokenKind::Op, start, std::move(op));
        continue;
      }
      case '=': push(TokenKind::Op, start, "="); ++i; continue;
      default: break;
    }
    if (is_ascii_digit(c)) {
      std::size_t j = i;
      while (j < n && is_ascii_digit(chars[j])) ++j;
      if (at(j) == '.') {
        ++j;
        while (j < n && is_ascii_digit(chars[j])) ++j;
      }
      push(TokenKind::Number, start, encode_range(chars, i, j));
      i = j;
      continue;
    }
    if (c == '+') {
      push(TokenKind::Plus, start);
      ++i;
      continue;
    }
    if (c == '$') return std::unexpected(XPathError::unsupported("variable references ($...)"));
    if (!starts_name(c)) {
      return std::unexpected(XPathError::syntax("unexpected '" + utf8::encode(c) + "'", start));
    }
    std::size_t j = i + 1;
    while (j < n && continues_name(chars[j])) ++j;
    // One prefix colon at most: "x:item" is one name, "x::item" an axis.
    if (at(j) == ':' && j + 1 < n && starts_name(chars[j + 1])) {
      j += 2;
      while (j < n && continues_name(chars[j])) ++j;
    }
    // "p:*": every element whose name carries the prefix p.
    if (at(j) == ':' && at(j + 1) == '*') {
      push(TokenKind::Name, start, encode_range(chars, i, j) + ":*");
      i = j + 2;
      continue;
    }
    std::string name = encode_range(chars, i, j);
    if (at(j) == ':' && at(j + 1) == ':') {
      push(TokenKind::Axis, start, std::move(name));
      i = j + 2;
    } else {
      push(TokenKind::Name, start, std::move(name), at(j) == '(');
      i = j;
    }
  }
  return tokens;
}

bool prefix_wildcard(std::string_view name) { return name.size() > 2 && name.ends_with(":*"); }

// The name test of "p:*": names are prefix and local name as the file writes
// them, so the prefix as written begins the name.
std::string prefix_pattern(std::string_view name) {
  std::string out = "(/^";
  for (char c : name.substr(0, name.size() - 1)) {
    if (static_cast<unsigned char>(c) < 0x80 && !std::isalnum(static_cast<unsigned char>(c)) && c != ':') out += '\\';
    out += c;
  }
  out += "/)";
  return out;
}

std::string bare_name(std::string_view name) {
  if (prefix_wildcard(name)) return prefix_pattern(name);
  bool bare = !name.empty();
  for (std::size_t i = 0; bare && i < name.size();) {
    const char32_t c = utf8::next(name, i);
    bare = continues_name(c);
  }
  // "_", "a--b" and their like are names in XPath but other tokens in a query.
  if (bare && lexer::reads_as_step_name(name)) return std::string(name);
  std::string out;
  out.reserve(name.size() + 2);
  out += '\'';
  out += name;
  out += '\'';
  return out;
}

// An element's name test. A name with no prefix is in no namespace (XPath
// 1.0): it passes no element standing in a default namespace, which the XML
// reader marks (HTML, as lxml reads it, has none).
std::string element_name(std::string_view name) {
  std::string out = bare_name(name);
  if (!prefix_wildcard(name) && name.find(':') == std::string_view::npos) out += "<!default-ns>";
  return out;
}

std::expected<std::string, XPathError> literal(std::string_view text) {
  const bool has_double = text.find('"') != std::string_view::npos;
  const bool has_single = text.find('\'') != std::string_view::npos;
  if (has_double && has_single) {
    return std::unexpected(XPathError::unsupported("a literal containing both quote characters"));
  }
  // A single-quoted query text is raw; a double-quoted one holds "${…}" and
  // "(,…)" holes and backslash escapes, so its writer escapes them: an XPath
  // literal is plain text and must never be evaluated.
  if (!has_double) return value::quote_literal(text);
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  out += text;
  out += '\'';
  return out;
}

std::string escape_regex(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (const char c : text) {
    switch (c) {
      case '\\': case '^': case '$': case '.': case '|': case '?':
      case '*': case '+': case '[': case ']': case '{': case '}':
        out += '\\';
        break;
      default: break;
    }
    out += c;
  }
  return out;
}

namespace {

constexpr std::size_t kMaxNesting = 64;

constexpr std::string_view kNoteText =
    "text(): XPath selects an element's own text nodes, each apart; the translation answers, as one value, the whole "
    "text of each element that holds text of its own, its child elements' text included: the two agree where no "
    "element mixes its text with child elements or comments";

// XPath's number() as lxml reads it: white space, an optional minus, digits
// with an optional fraction and exponent, white space. Any other text is NaN,
// where the query's own number reading would take "1,000" and "+4".
constexpr std::string_view kXPathNumber =
    "(/^[ \\t\\n\\r]*-?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?[ \\t\\n\\r]*$/)";
// An element holds a text node of its own when its text is longer than its
// children's texts together: an element's text holds theirs.
constexpr std::string_view kOwnText = "(:: | cc) > (( /*:: | cc @| sum) ?? 0)";
// The node ids of an XML document count in document order.
constexpr std::string_view kDocumentOrder = " @| sort_by(:::id)";
// The node a step starts from, then every element below it. Every "(" that
// the translation writes before a path takes a space: "(/" opens a regular
// expression that runs to the next "/)".
constexpr std::string_view kSelfAndBelow = "( /{0}|//*)";

template <class T>
using Result = std::expected<T, XPathError>;

std::unexpected<XPathError> syntax(std::string message, std::size_t offset) {
  return std::unexpected(XPathError::syntax(std::move(message), offset));
}
std::unexpected<XPathError> unsupported(std::string message) {
  return std::unexpected(XPathError::unsupported(std::move(message)));
}
// What XPath reads after an operand where the translated forms end: a
// second comparison, and or or after a position test, arithmetic. Valid
// XPath, refused by name rather than as a syntax error.
Result<void> refused_continuation(const XPathToken* t) {
  if (t == nullptr) return {};
  if (t->kind == TokenKind::Op) {
    return std::unexpected(XPathError::unsupported(
        "a further comparison (a predicate translates one comparison, and position() against a number)"));
  }
  if (t->kind == TokenKind::Minus || t->kind == TokenKind::Star || t->kind == TokenKind::Plus) {
    return std::unexpected(XPathError::unsupported("arithmetic (" + t->shown() + ")"));
  }
  if (t->kind == TokenKind::Name && !t->call) {
    if (t->text == "div" || t->text == "mod") {
      return std::unexpected(XPathError::unsupported("arithmetic (" + t->text + ")"));
    }
    if (t->text == "and" || t->text == "or") {
      return std::unexpected(XPathError::unsupported("a position test joined by " + t->text));
    }
  }
  return {};
}

// A refusal where no query text keeps the expression's meaning.
std::unexpected<XPathError> meaning_refused(std::string_view construct, std::string_view why) {
  return unsupported("cannot translate " + std::string(construct) + " keeping its meaning: " + std::string(why));
}

// Whether a path's nodes come in document order, each once. A child step
// keeps the order of nodes of which none holds another; a descendant step
// keeps it from such nodes, once.
enum class Order { Single, Apart, Ordered, Unordered };

struct State {
  const std::vector<XPathToken>& tokens;
  std::size_t index = 0;
  std::vector<std::string> notes;
  std::size_t depth = 0;  // open groups and function calls inside predicates
  // What position() reads in the predicates of the step being read, where
  // the query knows it: a node's index among its elements ("*" children);
  // empty elsewhere.
  std::string position;

  const XPathToken* current() const { return index < tokens.size() ? &tokens[index] : nullptr; }
  const XPathToken* peek(std::size_t ahead) const {
    return index + ahead < tokens.size() ? &tokens[index + ahead] : nullptr;
  }
  bool at(TokenKind kind) const { return index < tokens.size() && tokens[index].kind == kind; }
  bool at_separator() const { return at(TokenKind::Slash) || at(TokenKind::DoubleSlash); }
  bool at_call(std::string_view name) const {
    const XPathToken* t = current();
    return t && t->kind == TokenKind::Name && t->call && t->text == name;
  }
  void note(std::string_view text) { notes.emplace_back(text); }
};

std::optional<XPathToken> next_token(State& st) {
  std::optional<XPathToken> t;
  if (const XPathToken* c = st.current()) t = *c;
  ++st.index;
  return t;
}

bool same_token(const XPathToken& a, const XPathToken& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TokenKind::Op:
    case TokenKind::Number:
    case TokenKind::Str:
    case TokenKind::Axis: return a.text == b.text;
    case TokenKind::Name: return a.text == b.text && a.call == b.call;
    default: return true;
  }
}

Result<void> expect(State& st, const XPathToken& want, std::string_view description) {
  const XPathToken* t = st.current();
  if (t && same_token(*t, want)) {
    ++st.index;
    return {};
  }
  return syntax("expected " + std::string(description), t ? t->offset : 0);
}

Result<void> expect(State& st, TokenKind kind, std::string_view description) {
  return expect(st, XPathToken{kind, {}, false, 0}, description);
}

// "(" and ")" of a call with no arguments: text(), node(), position(), last().
Result<void> expect_empty_call(State& st) {
  if (auto r = expect(st, TokenKind::LParen, "'('"); !r) return r;
  return expect(st, TokenKind::RParen, "')'");
}

// A decimal run of ASCII digits only, as the integer type reads it.
template <class Int>
std::optional<Int> parse_integer(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// ---- Numbers ----

// An XPath numeral ("007", "1.", ".5" read as "0.5") in the query's plain
// decimal form ("7", "1", "0.5"): the query reads "007" as no number.
std::string plain_number(std::string_view numeral, bool negative) {
  std::string_view whole = numeral;
  std::string_view fraction;
  if (const auto dot = numeral.find('.'); dot != std::string_view::npos) {
    whole = numeral.substr(0, dot);
    fraction = numeral.substr(dot + 1);
  }
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  std::string out = negative ? "-" : "";
  out += whole.empty() ? "0" : whole;
  if (!fraction.empty()) {
    out += '.';
    out += fraction;
  }
  return out;
}

// XPath's text of a number written in plain decimal: no trailing zeros in a
// fraction, no "-0".
std::string number_text(std::string plain) {
  if (plain.find('.') != std::string::npos) {
    while (plain.back() == '0') plain.pop_back();
    if (plain.back() == '.') plain.pop_back();
  }
  if (plain == "-0") plain = "0";
  return plain;
}

// XPath's number() of a text, as the query writes the number, or none for NaN.
std::optional<std::string> xpath_number(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  std::string out = plain_number(text.substr(0, i), negative);
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // An exponent with no digits counts for nothing.
    ++i;
    std::string exponent;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent += text[i++];
    const std::size_t from = i;
    while (i < text.size() && digit(text[i])) ++i;
    if (i > from) out += "e" + exponent + plain_number(text.substr(from, i - from), false);
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

double to_double(std::string_view plain) {
  double value = 0;
  std::from_chars(plain.data(), plain.data() + plain.size(), value);
  return value;
}

// ---- Predicate expressions ----

struct RelStep {
  std::string separator;  // "/" or "//"
  std::string name;       // in element_name form, or "*"
};

// A predicate operand. Paths keep their steps, so that each use can write the
// form XPath means there: a node-set that some node satisfies, the text of its
// first node in document order, or its being there at all.
struct Operand {
  // Arith: a number computed for the candidate (`text`, NaN where XPath's is).
  enum class Kind { Context, Attribute, Text, Elements, Number, String, Condition, Arith };
  Kind kind = Kind::Condition;
  std::vector<RelStep> steps;  // the element steps of a path, before its attribute or text()
  bool below = false;          // "//" before the attribute or text(): the node and every element below
  std::string text;            // the attribute's name, a number in plain decimal, a string, a condition
};

// What an expression gives: its condition, or the operand itself when it is
// one with no operator around it.
struct Expr {
  std::string cond;
  std::optional<Operand> lone;
};

bool is_literal(const Operand& o) { return o.kind == Operand::Kind::Number || o.kind == Operand::Kind::String; }
// One value at most for each candidate: the node's own text or one attribute.
bool is_single(const Operand& o) {
  return o.steps.empty() && !o.below &&
         (o.kind == Operand::Kind::Context || o.kind == Operand::Kind::Attribute || o.kind == Operand::Kind::Text);
}

Result<Expr> parse_or(State& st);

std::string steps_text(const std::vector<RelStep>& steps, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < steps.size(); ++i) out += steps[i].separator + steps[i].name;
  return out;
}

// The value a path's node is read by.
std::string value_of(const Operand& o) { return o.kind == Operand::Kind::Attribute ? "::" + o.text : "::"; }

// What a node must meet to hold the path's value: the attribute is there, or
// a text node of its own.
std::string node_filter(State& st, const Operand& o) {
  if (o.kind == Operand::Kind::Attribute) return "::" + o.text + " != null";
  if (o.kind == Operand::Kind::Text) {
    st.note(kNoteText);
    return std::string(kOwnText);
  }
  return {};
}

// A condition in parentheses. The space keeps "(/" from opening a regular
// expression that runs to the next "/)", and "((!" a node-id anchor.
std::string paren(std::string_view text) {
  const bool space = text.starts_with('/') || text.starts_with('(');
  std::string out = space ? "( " : "(";
  out += text;
  out += ')';
  return out;
}

std::string both(std::string a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return a;
  a += " && ";
  a += b;
  return a;
}

// The nodes that hold a path's values, from the candidate.
std::string path_nodes(const Operand& o) {
  std::string out = steps_text(o.steps);
  if (o.below) out += kSelfAndBelow;
  return out;
}

// Some node of the path holds a value that meets `cond` (written over
// value_of); the path's nodes, or the candidate itself for "." and "@x".
// Where `cond` fails for a missing attribute anyway, it needs no test that
// the attribute is there.
std::string some_node(State& st, const Operand& o, std::string_view cond, bool null_fails = false) {
  const bool guard = !(null_fails && o.kind == Operand::Kind::Attribute);
  const std::string all = both(guard ? node_filter(st, o) : std::string(), cond);
  const std::string nodes = path_nodes(o);
  if (nodes.empty()) return all.empty() ? "true" : all;
  return all.empty() ? nodes : nodes + "[" + all + "]";
}

// An operand as a condition: a node-set that is not empty, a string that is
// not, a number other than 0.
std::string truth(State& st, const Operand& o) {
  switch (o.kind) {
    case Operand::Kind::Number: return to_double(o.text) != 0 ? "true" : "false";
    case Operand::Kind::String: return o.text.empty() ? "false" : "true";
    case Operand::Kind::Condition: return o.text;
    // A number is true where it is neither 0 nor NaN (which equals nothing).
    case Operand::Kind::Arith: return "( " + o.text + " != 0 && " + o.text + " = " + o.text + ")";
    default: return some_node(st, o, "");
  }
}

std::string truth(State& st, const Expr& e) { return e.lone ? truth(st, *e.lone) : e.cond; }

// XPath's text of an operand: for a node-set the text of its first node in
// document order, "" for none. `guard` holds where `value` is that text (the
// empty guard: always); `nonempty` holds where the text is not "".
struct TextOf {
  std::string guard;
  std::string value;
  std::string nonempty;
};

Result<TextOf> text_of(State& st, const Operand& o, std::string_view function) {
  switch (o.kind) {
    case Operand::Kind::String: {
      auto text = literal(o.text);
      if (!text) return std::unexpected(std::move(text.error()));
      return TextOf{{}, std::move(*text), o.text.empty() ? "false" : "true"};
    }
    case Operand::Kind::Number: {
      auto text = literal(number_text(o.text));
      if (!text) return std::unexpected(std::move(text.error()));
      return TextOf{{}, std::move(*text), "true"};
    }
    case Operand::Kind::Condition:
      return meaning_refused("a condition as an argument of " + std::string(function) + "()",
                             "XPath reads it as the text true or false");
    case Operand::Kind::Arith:
      return meaning_refused("a computed number as an argument of " + std::string(function) + "()",
                             "XPath reads it as the text of the number");
    default: break;
  }
  const std::string value = value_of(o);
  const std::string filter = node_filter(st, o);
  if (o.steps.empty() && !o.below) {
    // The candidate itself: its text is there, an attribute only when set
    // (a missing one contains and starts with nothing), a text node only
    // when the element holds one of its own.
    if (o.kind == Operand::Kind::Context) return TextOf{{}, value, value + " != \"\""};
    const std::string guard = o.kind == Operand::Kind::Text ? filter : std::string();
    return TextOf{guard, value, both(filter, value + " != \"\"")};
  }
  // The first node in document order. A path that reaches none has no value
  // to contain or start with anything.
  std::string held = path_nodes(o);
  if (!filter.empty()) held += "[" + filter + "]";
  if (o.steps.size() == 1 && o.steps[0].separator == "/" && !o.below) {
    const std::string first = held + "[1]";
    return TextOf{{}, first + value, first + "[" + value + " != \"\"]"};
  }
  // Child steps keep document order from one node, and a last "//" keeps it;
  // other paths are sorted back into it.
  bool in_order = !o.below;
  for (std::size_t i = 0; i + 1 < o.steps.size(); ++i) in_order = in_order && o.steps[i].separator == "/";
  const std::string first = in_order ? "( " + held + value + " @| [1])"
                                     : "( " + held + std::string(kDocumentOrder) + " @| [1] | " + value + ")";
  return TextOf{{}, first, first + " != \"\""};
}

bool holds(double a, std::string_view op, double b) {
  if (op == "=") return a == b;
  if (op == "!=") return a != b;
  if (op == "<") return a < b;
  if (op == "<=") return a <= b;
  if (op == ">") return a > b;
  return a >= b;
}

double number_of(const Operand& o) {
  if (o.kind == Operand::Kind::Number) return to_double(o.text);
  const auto n = xpath_number(o.text);
  return n ? to_double(*n) : std::numeric_limits<double>::quiet_NaN();
}

// Two literals: XPath's answer, known now.
std::string fold(const Operand& l, std::string_view op, const Operand& r) {
  bool answer = false;
  if ((op == "=" || op == "!=") && l.kind == Operand::Kind::String && r.kind == Operand::Kind::String) {
    answer = (l.text == r.text) == (op == "=");
  } else {
    answer = holds(number_of(l), op, number_of(r));
  }
  return answer ? "true" : "false";
}

// A text in the query that the comparison reads byte for byte, never as the
// number or time it may look like: the value with a letter in front.
std::string as_text(std::string_view value) { return "( " + std::string(value) + " | s/^/x/)"; }

// A number literal as an operand of arithmetic. Every group the arithmetic
// writes opens with "( ": "(0)" would read as a capture reference.
std::string number_operand(std::string text) { return text.starts_with('-') ? "( " + text + ")" : text; }

// XPath's number() of an operand, as a query expression for the candidate:
// a node-set's first node's text read as a number, NaN ("0 div 0") where
// it reads as none.
Result<std::string> number_of_operand(State& st, const Operand& o) {
  switch (o.kind) {
    case Operand::Kind::Number: return number_operand(o.text);
    case Operand::Kind::String: {
      const auto n = xpath_number(o.text);
      return n ? number_operand(*n) : std::string("( 0 div 0)");
    }
    case Operand::Kind::Arith: return o.text;
    case Operand::Kind::Condition:
      return meaning_refused("a condition in arithmetic", "XPath reads it as the number 1 or 0");
    default: break;
  }
  auto text = text_of(st, o, "number");
  if (!text) return std::unexpected(std::move(text.error()));
  std::string test = text->value + " == " + std::string(kXPathNumber);
  if (!text->guard.empty()) test = text->guard + " && " + test;
  return "( " + test + " ? " + text->value + " * 1 : 0 div 0)";
}

Result<std::string> compare(State& st, Operand l, std::string op, Operand r) {
  if (l.kind == Operand::Kind::Condition || r.kind == Operand::Kind::Condition) {
    return meaning_refused("a comparison with a condition", "XPath compares it as a boolean");
  }
  if (l.kind == Operand::Kind::Arith || r.kind == Operand::Kind::Arith) {
    // A number against a number; a node-set of several nodes would be
    // compared node by node, each read in its own context.
    for (const Operand* o : {&l, &r}) {
      if (o->kind != Operand::Kind::Arith && !is_literal(*o) && !is_single(*o)) {
        return meaning_refused("a comparison of a computed number with a path that may hold several nodes",
                               "XPath compares the number with each of their nodes");
      }
    }
    auto a = number_of_operand(st, l);
    if (!a) return std::unexpected(std::move(a.error()));
    auto b = number_of_operand(st, r);
    if (!b) return std::unexpected(std::move(b.error()));
    // NaN equals nothing and is unequal to everything.
    if (op == "!=") return "!(" + *a + " = " + *b + ")";
    return *a + " " + op + " " + *b;
  }
  if (is_literal(l) && is_literal(r)) return fold(l, op, r);
  if (is_literal(l)) {
    std::swap(l, r);
    op = std::string(mirrored_comparison(op));
  }
  const std::string v = value_of(l);
  if (is_literal(r)) {
    std::string n;
    if (r.kind == Operand::Kind::String) {
      // A text against a text compares as text; the order operators read
      // numbers, and a text that is none is NaN, below and above nothing.
      if (op == "=" || op == "!=") {
        auto text = literal(r.text);
        if (!text) return std::unexpected(std::move(text.error()));
        // A pattern of one literal matches that text byte for byte.
        if (op == "=") return some_node(st, l, v + " == " + *text, true);
        return some_node(st, l, v + " !== " + *text);
      }
      const auto number = xpath_number(r.text);
      if (!number) return std::string("false");
      n = *number;
    } else {
      n = r.text;
    }
    // The node's text read as XPath reads a number: NaN equals nothing and is
    // unequal to everything.
    if (op == "!=") return some_node(st, l, "(" + v + " !== " + std::string(kXPathNumber) + " || " + v + " != " + n + ")");
    return some_node(st, l, v + " == " + std::string(kXPathNumber) + " && " + v + " " + op + " " + n, true);
  }
  if (!is_single(l) || !is_single(r)) {
    return meaning_refused("a comparison of two paths that may hold several nodes",
                           "XPath compares every pair of their nodes");
  }
  const std::string w = value_of(r);
  std::string out = both(node_filter(st, l), node_filter(st, r));
  if (op == "=" || op == "!=") return both(out, as_text(v) + " " + op + " " + as_text(w));
  const std::string x(kXPathNumber);
  return both(out, v + " == " + x + " && " + w + " == " + x + " && " + v + " " + op + " " + w);
}

Result<Operand> parse_relative_path(State& st) {
  Operand out{Operand::Kind::Elements, {}, false, {}};
  std::string separator = "/";
  if (st.at_separator()) {
    return unsupported(
        "absolute paths inside predicates (Vesko predicate paths are relative to the candidate node)");
  }
  if (st.at(TokenKind::Dot)) {
    ++st.index;
    if (!st.at_separator()) return Operand{Operand::Kind::Context, {}, false, {}};
    separator = st.current()->kind == TokenKind::Slash ? "/" : "//";
    ++st.index;
  }
  while (true) {
    const XPathToken* t = st.current();
    if (!t) return syntax("expected a predicate operand, found end", 0);
    switch (t->kind) {
      case TokenKind::At: {
        ++st.index;
        const auto name = next_token(st);
        if (!name || name->kind != TokenKind::Name || name->call) return syntax("expected an attribute name", 0);
        if (prefix_wildcard(name->text)) return unsupported("@" + name->text + " (Vesko projects one named property at a time)");
        out.kind = Operand::Kind::Attribute;
        out.below = separator == "//";
        out.text = bare_name(name->text);
        return out;
      }
      case TokenKind::DotDot:
      case TokenKind::Axis:
        return unsupported(
            "upward navigation inside predicates (Vesko predicate paths descend from the candidate node)");
      case TokenKind::Star:
        ++st.index;
        out.steps.push_back({separator, "*"});
        break;
      case TokenKind::Name:
        if (!t->call) {
          ++st.index;
          out.steps.push_back({separator, element_name(t->text)});
          break;
        }
        if (t->text == "text") {
          ++st.index;
          if (auto r = expect_empty_call(st); !r) return std::unexpected(std::move(r.error()));
          out.kind = Operand::Kind::Text;
          out.below = separator == "//";
          return out;
        }
        [[fallthrough]];
      default: return syntax("expected a predicate operand, found " + t->shown(), 0);
    }
    if (st.at(TokenKind::LBracket)) return unsupported("a predicate inside a predicate's path (b[...] within [...])");
    if (!st.at_separator()) return out;
    separator = st.current()->kind == TokenKind::Slash ? "/" : "//";
    ++st.index;
  }
}

Result<Operand> parse_primary(State& st);

// Enters one level of parentheses; the level past the limit is refused so
// that deep input cannot exhaust the stack.
Result<void> enter_group(State& st) {
  if (++st.depth > kMaxNesting) {
    return syntax("expression nested more than " + std::to_string(kMaxNesting) + " levels deep",
                  st.current()->offset);
  }
  return {};
}

Operand condition(std::string text) { return Operand{Operand::Kind::Condition, {}, false, std::move(text)}; }

Result<Operand> parse_call(State& st, const XPathToken& name) {
  if (name.text == "not") {
    ++st.index;
    if (auto r = expect(st, TokenKind::LParen, "'(' after not"); !r) return std::unexpected(std::move(r.error()));
    auto inner = parse_or(st);
    if (!inner) return std::unexpected(std::move(inner.error()));
    if (auto r = expect(st, TokenKind::RParen, "')' to close not"); !r) return std::unexpected(std::move(r.error()));
    return condition("!" + paren(truth(st, *inner)));
  }
  const std::string function = name.text;
  ++st.index;
  if (auto r = expect(st, TokenKind::LParen, "'(' after " + function); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto subject = parse_primary(st);
  if (!subject) return std::unexpected(std::move(subject.error()));
  if (auto r = expect(st, TokenKind::Comma, "',' between " + function + " arguments"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  Operand needle;
  if (function == "contains") {
    auto arg = parse_primary(st);
    if (!arg) return std::unexpected(std::move(arg.error()));
    needle = std::move(*arg);
  } else {
    const auto prefix = next_token(st);
    if (!prefix || prefix->kind != TokenKind::Str) return unsupported("starts-with with a non-literal prefix");
    needle = Operand{Operand::Kind::String, {}, false, prefix->text};
  }
  if (auto r = expect(st, TokenKind::RParen, "')' to close " + function); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto hay = text_of(st, *subject, function);
  if (!hay) return std::unexpected(std::move(hay.error()));
  auto pin = text_of(st, needle, function);
  if (!pin) return std::unexpected(std::move(pin.error()));
  // Every text, "" included, holds "" and starts with it.
  if (pin->nonempty == "false") return condition("true");
  std::string test;
  if (function == "contains") {
    test = both(both(hay->guard, pin->guard), hay->value + " *= " + pin->value);
  } else {
    // A pattern of the prefix and a star matches the text's start byte for byte.
    test = both(hay->guard, hay->value + " == " + pin->value + "*");
  }
  if (pin->nonempty == "true") return condition(test);
  return condition(paren(test + " || !" + paren(pin->nonempty)));
}

Result<Operand> parse_primary(State& st) {
  const XPathToken* t = st.current();
  if (!t) return parse_relative_path(st);
  switch (t->kind) {
    case TokenKind::LParen: {
      if (auto r = enter_group(st); !r) return std::unexpected(std::move(r.error()));
      ++st.index;
      auto inner = parse_or(st);
      if (!inner) return std::unexpected(std::move(inner.error()));
      if (auto r = expect(st, TokenKind::RParen, "')' to close the group"); !r) {
        return std::unexpected(std::move(r.error()));
      }
      --st.depth;
      // "(@x)" is the attribute; only a condition needs the parentheses.
      if (inner->lone) return std::move(*inner->lone);
      return condition(paren(inner->cond));
    }
    case TokenKind::Number: ++st.index; return Operand{Operand::Kind::Number, {}, false, plain_number(t->text, false)};
    case TokenKind::Minus: {
      const XPathToken* number = st.peek(1);
      if (!number || number->kind != TokenKind::Number) return parse_relative_path(st);
      st.index += 2;
      return Operand{Operand::Kind::Number, {}, false, plain_number(number->text, true)};
    }
    case TokenKind::Str: ++st.index; return Operand{Operand::Kind::String, {}, false, t->text};
    case TokenKind::Name:
      if (!t->call || t->text == "text") return parse_relative_path(st);
      if (t->text == "position") {
        if (st.position.empty()) {
          return meaning_refused("position() in an expression on a step with a name test",
                                 "XPath counts the step's matches among each parent's children, which no node's "
                                 "index gives");
        }
        ++st.index;
        if (auto r = expect_empty_call(st); !r) return std::unexpected(std::move(r.error()));
        return Operand{Operand::Kind::Arith, {}, false, st.position};
      }
      if (t->text == "not" || t->text == "contains" || t->text == "starts-with") {
        if (auto r = enter_group(st); !r) return std::unexpected(std::move(r.error()));
        auto call = parse_call(st, *t);
        if (call) --st.depth;
        return call;
      }
      return unsupported("the " + t->text + "() function in a predicate");
    default: return parse_relative_path(st);
  }
}

// The arithmetic operator at the cursor, as the query writes it: "*" is one
// only after an operand, which is where this is asked.
std::optional<std::string_view> arithmetic_at(const State& st, bool multiplicative) {
  const XPathToken* t = st.current();
  if (t == nullptr) return std::nullopt;
  if (multiplicative) {
    if (t->kind == TokenKind::Star) return "*";
    if (t->kind == TokenKind::Name && !t->call && (t->text == "div" || t->text == "mod")) return t->text;
    return std::nullopt;
  }
  if (t->kind == TokenKind::Plus) return "+";
  if (t->kind == TokenKind::Minus) return "-";
  return std::nullopt;
}

Result<Operand> parse_unary(State& st) {
  const XPathToken* t = st.current();
  if (t == nullptr || t->kind != TokenKind::Minus || (st.peek(1) && st.peek(1)->kind == TokenKind::Number)) {
    return parse_primary(st);
  }
  if (auto r = enter_group(st); !r) return std::unexpected(std::move(r.error()));
  ++st.index;
  auto inner = parse_unary(st);
  if (!inner) return inner;
  --st.depth;
  auto n = number_of_operand(st, *inner);
  if (!n) return std::unexpected(std::move(n.error()));
  return Operand{Operand::Kind::Arith, {}, false, "( 0 - " + *n + ")"};
}

// A chain of XPath's arithmetic, "*", "div" and "mod" binding tighter than
// "+" and "-", each left to right: `term` reads an operand, `join` writes
// two operands and the operator as one. The query's operators are XPath's
// (floating division, a remainder with the dividend's sign).
template <class T, class Term, class Join>
Result<T> arithmetic_chain(State& st, bool multiplicative, const Term& term, const Join& join) {
  auto left = multiplicative ? term(st) : arithmetic_chain<T>(st, true, term, join);
  if (!left) return left;
  while (const auto op = arithmetic_at(st, multiplicative)) {
    const std::string written(*op);
    ++st.index;
    auto right = multiplicative ? term(st) : arithmetic_chain<T>(st, true, term, join);
    if (!right) return right;
    auto joined = join(*left, written, *right);
    if (!joined) return joined;
    left = std::move(joined);
  }
  return left;
}

// Arithmetic in a predicate; an operand with no operator beside it is
// returned as it is.
Result<Operand> parse_arithmetic(State& st) {
  return arithmetic_chain<Operand>(
      st, false, parse_unary, [&st](const Operand& l, const std::string& op, const Operand& r) -> Result<Operand> {
        auto a = number_of_operand(st, l);
        if (!a) return std::unexpected(std::move(a.error()));
        auto b = number_of_operand(st, r);
        if (!b) return std::unexpected(std::move(b.error()));
        return Operand{Operand::Kind::Arith, {}, false, "( " + *a + " " + op + " " + *b + ")"};
      });
}

Result<Expr> parse_comparison(State& st) {
  auto left = parse_arithmetic(st);
  if (!left) return std::unexpected(std::move(left.error()));
  if (!st.at(TokenKind::Op)) return Expr{{}, std::move(*left)};
  std::string op = st.current()->text;
  ++st.index;
  auto right = parse_arithmetic(st);
  if (!right) return std::unexpected(std::move(right.error()));
  auto cond = compare(st, std::move(*left), std::move(op), std::move(*right));
  if (!cond) return std::unexpected(std::move(cond.error()));
  return Expr{std::move(*cond), std::nullopt};
}

bool at_word(const State& st, std::string_view word) {
  const XPathToken* t = st.current();
  return t && t->kind == TokenKind::Name && !t->call && t->text == word;
}

Result<Expr> parse_and(State& st) {
  auto first = parse_comparison(st);
  if (!first || !at_word(st, "and")) return first;
  std::string text = truth(st, *first);
  while (at_word(st, "and")) {
    ++st.index;
    auto right = parse_comparison(st);
    if (!right) return right;
    text += " && ";
    text += truth(st, *right);
  }
  return Expr{std::move(text), std::nullopt};
}

Result<Expr> parse_or(State& st) {
  auto first = parse_and(st);
  if (!first || !at_word(st, "or")) return first;
  std::string text = truth(st, *first);
  while (at_word(st, "or")) {
    ++st.index;
    auto right = parse_and(st);
    if (!right) return right;
    text += " || ";
    text += truth(st, *right);
  }
  return Expr{std::move(text), std::nullopt};
}

// ---- Location paths ----

struct Predicate {
  std::string text;         // with its brackets
  bool positional = false;  // selects by position among the step's matches from one node
};

// last(), or last() - k: k.
Result<std::int64_t> parse_last(State& st) {
  ++st.index;
  if (auto r = expect_empty_call(st); !r) return std::unexpected(std::move(r.error()));
  if (!st.at(TokenKind::Minus)) return 0;
  ++st.index;
  const auto number = next_token(st);
  if (!number || number->kind != TokenKind::Number) return syntax("expected a number after last() -", 0);
  const auto n = parse_integer<std::int64_t>(number->text);
  if (!n) return unsupported("last() - " + number->text + " (non-integer)");
  if (*n == INT64_MAX) return unsupported("last() - " + std::to_string(*n) + " (out of range)");
  return *n;
}

// The position forms compared with last(): position() op last() - k.
Result<std::string> last_range(std::string_view op, std::int64_t offset) {
  const auto k = static_cast<std::uint64_t>(offset);  // k + 2 stays within the unsigned range
  const std::string at = "-" + std::to_string(k + 1);
  if (op == "=") return "[" + at + "]";
  if (op == "<") return "[..-" + std::to_string(k + 2) + "]";
  if (op == "<=") return "[.." + at + "]";
  if (op == ">") return k == 0 ? std::string("[false]") : "[-" + std::to_string(k) + "..]";
  if (op == ">=") return "[" + at + "..]";
  return unsupported("position() " + std::string(op) + " last()" + (k ? " - " + std::to_string(k) : ""));
}

// "[n]" and the other positional forms, when one makes up the whole predicate.
Result<std::vector<Predicate>> parse_predicates(State& st) {
  std::vector<Predicate> out;
  while (st.at(TokenKind::LBracket)) {
    ++st.index;
    const XPathToken* t = st.current();
    Predicate p{{}, true};
    // position() in arithmetic is an expression; else a comparison follows.
    const XPathToken* after_call = st.peek(3);
    const bool computed = after_call != nullptr && (after_call->kind == TokenKind::Plus ||
                                                    after_call->kind == TokenKind::Minus ||
                                                    after_call->kind == TokenKind::Star ||
                                                    (after_call->kind == TokenKind::Name && !after_call->call &&
                                                     (after_call->text == "div" || after_call->text == "mod")));
    if (st.at_call("position") && !computed) {
      ++st.index;
      if (auto r = expect_empty_call(st); !r) return std::unexpected(std::move(r.error()));
      const auto op = next_token(st);
      if (!op || op->kind != TokenKind::Op) return syntax("expected a comparison after position()", 0);
      if (st.at_call("last")) {
        auto k = parse_last(st);
        if (!k) return std::unexpected(std::move(k.error()));
        auto range = last_range(op->text, *k);
        if (!range) return std::unexpected(std::move(range.error()));
        p.text = std::move(*range);
      } else {
        const auto number = next_token(st);
        if (!number || number->kind != TokenKind::Number) {
          return syntax("expected a number after position() comparison", 0);
        }
        const auto n = parse_integer<std::uint64_t>(number->text);
        if (!n) return unsupported("position() " + op->text + " " + number->text + " (non-integer)");
        const std::string digits = std::to_string(*n);
        if (op->text == "=") {
          p.text = "[" + digits + "]";
        } else if (op->text == "<") {
          p.text = "[.." + std::to_string(*n == 0 ? 0 : *n - 1) + "]";
        } else if (op->text == "<=") {
          p.text = "[.." + digits + "]";
        } else if (op->text == ">") {
          if (*n == UINT64_MAX) return unsupported("position() > " + digits + " (out of range)");
          p.text = "[" + std::to_string(*n + 1) + "..]";
        } else if (op->text == ">=") {
          p.text = "[" + digits + "..]";
        } else {
          return unsupported("position() " + op->text + " " + digits);
        }
      }
    } else if (st.at_call("last")) {
      auto k = parse_last(st);
      if (!k) return std::unexpected(std::move(k.error()));
      p.text = "[-" + std::to_string(static_cast<std::uint64_t>(*k) + 1) + "]";
    } else if (t && t->kind == TokenKind::Number && st.peek(1) && st.peek(1)->kind == TokenKind::RBracket) {
      if (t->text.find('.') != std::string::npos) {
        return unsupported("the non-integer position [" + t->text + "]");
      }
      ++st.index;
      // Leading zeros would make the query read another token.
      p.text = "[" + plain_number(t->text, false) + "]";
    } else {
      auto expr = parse_or(st);
      if (!expr) return std::unexpected(std::move(expr.error()));
      if (expr->lone && expr->lone->kind == Operand::Kind::Arith) {
        return meaning_refused("a computed number as a predicate", "XPath keeps the node at that position");
      }
      if (expr->lone && expr->lone->kind == Operand::Kind::Number) {
        // A number is a position: only a whole one from 1 up selects a node.
        const std::string& n = expr->lone->text;
        const bool whole = n.find('.') == std::string::npos && n.front() != '-' && n != "0";
        p.text = whole ? "[" + n + "]" : "[false]";
      } else {
        p.positional = false;
        p.text = "[" + truth(st, *expr) + "]";
      }
    }
    if (auto refused = refused_continuation(st.current()); !refused) return std::unexpected(std::move(refused.error()));
    if (auto r = expect(st, TokenKind::RBracket, "']' to close the predicate"); !r) return std::unexpected(r.error());
    out.push_back(std::move(p));
  }
  return out;
}

enum class AxisTreatment { Plain, Descendant, DescendantOrSelf, Attribute, Step, None };

struct AxisRow {
  std::string_view name;
  AxisTreatment treatment;
  std::string_view op;         // written before the node test of an axis step
  std::string_view shown_as;   // the name in "bad {}:: node test"
};

constexpr AxisRow kAxes[] = {
    {"child", AxisTreatment::Plain, "", ""},
    {"descendant", AxisTreatment::Descendant, "", ""},
    {"descendant-or-self", AxisTreatment::DescendantOrSelf, "", ""},
    {"attribute", AxisTreatment::Attribute, "", ""},
    {"self", AxisTreatment::Step, "", "self"},
    {"parent", AxisTreatment::Step, "\\", "parent"},
    {"ancestor", AxisTreatment::Step, "\\\\", "ancestor"},
    {"ancestor-or-self", AxisTreatment::Step, "\\\\", "ancestor"},
    {"following-sibling", AxisTreatment::Step, ">>", "following-sibling"},
    {"preceding-sibling", AxisTreatment::Step, "<<", "preceding-sibling"},
};

const AxisRow* find_axis(std::string_view name) {
  for (const AxisRow& row : kAxes) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::unexpected<XPathError> refuse_after_descendant(std::string_view step) {
  return unsupported(std::string(step) + " after // (write the element step first, as //*/" + std::string(step) + ")");
}

// The value that ends a path: an attribute or the text nodes.
enum class Tail { None, Attribute, Text };

// One location path while it is read.
struct PathState {
  std::string out;             // the nodes so far; empty: the root
  Order order = Order::Single;
  Tail tail = Tail::None;
  std::string attribute;       // the attribute's name in bare_name form
  bool top = false;            // one child step from the root: the document element alone
};

void after_child(PathState& p) {
  p.order = p.order == Order::Ordered || p.order == Order::Unordered ? Order::Unordered : Order::Apart;
}

void after_descendants(PathState& p) {
  p.order = p.order == Order::Single || p.order == Order::Apart ? Order::Ordered : Order::Unordered;
  p.top = false;
}

// The node a step starts from and every element below it, for the value
// steps after "//"; from the root, the elements alone.
void self_and_below(PathState& p) {
  if (p.out.empty()) {
    p.out = "//*";
  } else {
    p.out += kSelfAndBelow;
  }
  after_descendants(p);
}

// A name or "*" as an element test on the node itself.
std::string self_test(const XPathToken& t) {
  if (t.kind == TokenKind::Star) return "[:::name != null]";
  if (prefix_wildcard(t.text)) return "[:::name == " + prefix_pattern(t.text) + "]";
  // A name with no prefix: the element stands in no namespace too.
  if (t.text.find(':') == std::string_view::npos)
    return "[:::name == " + value::quote_literal(t.text) + " && !(:::traits *= \"default-ns\")]";
  return "[:::name == " + value::quote_literal(t.text) + "]";
}

// How a step with a name test walks: a child step; a child step of every
// node below, after "//", where XPath counts positions within each parent;
// descendant::, from "/" (positions count over all descendants) or after "//";
// descendant-or-self::.
enum class StepForm { Child, Spread, Descendant, DescendantBelow, WithSelf };

// A step with no axis, or through child:: and the descendant axes.
Result<void> plain_step(State& st, PathState& p, StepForm form) {
  const auto t = next_token(st);
  if (!t) return syntax("expected a step, found end", 0);
  switch (t->kind) {
    case TokenKind::Dot:
    case TokenKind::DotDot:
      // Both would reach the text nodes below as well after "//".
      if (form != StepForm::Child) return refuse_after_descendant(t->shown());
      if (t->kind == TokenKind::DotDot) {
        p.out += "\\*";
        if (p.order != Order::Single) p.order = Order::Unordered;
        p.top = false;
      }
      return {};
    case TokenKind::Star:
    case TokenKind::Name: {
      if (t->kind == TokenKind::Name && t->call) {
        if (t->text == "text") {
          if (auto r = expect_empty_call(st); !r) return r;
          st.note(kNoteText);
          if (form != StepForm::Child) {
            self_and_below(p);
          } else if (p.out.empty()) {
            return meaning_refused("text() of the root", "the root holds no text node, so XPath selects none");
          }
          p.tail = Tail::Text;
          return {};
        }
        if (t->text == "node") return unsupported("node() (Vesko navigates elements only)");
        return unsupported("the " + t->text + "() node test");
      }
      const std::string name = t->kind == TokenKind::Star ? "*" : element_name(t->text);
      // Among "*" children a node's position is its index among its parent's
      // elements, which are all its siblings here.
      const bool indexed = t->kind == TokenKind::Star && (form == StepForm::Child || form == StepForm::Spread);
      st.position = indexed ? ":::index" : "";
      auto predicates = parse_predicates(st);
      st.position.clear();
      if (!predicates) return std::unexpected(std::move(predicates.error()));
      std::string preds;
      bool positional = false;
      for (const Predicate& q : *predicates) {
        preds += q.text;
        positional = positional || q.positional;
      }
      switch (form) {
        case StepForm::Child:
          // The root has one element child.
          p.top = p.out.empty();
          if (!p.top) after_child(p);
          p.out += "/" + name + preds;
          return {};
        case StepForm::Spread:
          if (positional) {
            // The matching children of the node itself and of every element below.
            p.out += "( /" + name + preds + "|//*/" + name + preds + ")";
            p.order = Order::Unordered;
            p.top = false;
            return {};
          }
          break;
        case StepForm::Descendant: break;
        case StepForm::DescendantBelow:
          if (positional) {
            return meaning_refused("a position on descendant:: after //",
                                   "XPath counts the descendants of every node below apart");
          }
          break;
        case StepForm::WithSelf:
          if (positional) {
            return meaning_refused("a position on descendant-or-self::",
                                   "XPath counts the node and its descendants as one list");
          }
          // The node itself when it matches, then the matches below it; the
          // root is no element.
          if (!p.out.empty()) {
            p.out += "( /{0}" + self_test(*t) + preds + "|//" + name + preds + ")";
            after_descendants(p);
            return {};
          }
          break;
      }
      p.out += "//" + name + preds;
      after_descendants(p);
      return {};
    }
    default: return syntax("expected a step, found " + t->shown(), 0);
  }
}

Result<void> attribute_step(State& st, PathState& p, std::string_view separator) {
  const auto t = next_token(st);
  if (t && t->kind == TokenKind::Star) return unsupported("@* (Vesko projects one named property at a time)");
  if (!t || t->kind != TokenKind::Name || t->call) return syntax("expected an attribute name", 0);
  if (prefix_wildcard(t->text)) return unsupported("@" + t->text + " (Vesko projects one named property at a time)");
  if (separator == "//") {
    self_and_below(p);
  } else if (p.out.empty()) {
    return meaning_refused("an attribute of the root", "the root node has no attributes, so XPath selects none");
  }
  p.tail = Tail::Attribute;
  p.attribute = bare_name(t->text);
  return {};
}

Result<void> axis_step(State& st, PathState& p, const AxisRow& axis, std::string_view separator) {
  const auto t = next_token(st);
  const bool self = axis.name == "self";
  bool any = false;        // "*" or node()
  bool node_test = false;  // node()
  if (t && t->kind == TokenKind::Star) {
    any = true;
  } else if (t && t->kind == TokenKind::Name && t->call && t->text == "node") {
    if (auto r = expect_empty_call(st); !r) return r;
    any = node_test = true;
  } else if (t && t->kind == TokenKind::Name && t->call &&
             (t->text == "text" || t->text == "comment" || t->text == "processing-instruction")) {
    return meaning_refused(std::string(axis.name) + "::" + t->text + "()",
                           "the query reaches elements only, never text, comment or processing-instruction nodes");
  } else if (!t || t->kind != TokenKind::Name || t->call) {
    return syntax("bad " + std::string(axis.shown_as) + ":: node test", 0);
  }
  const std::string shown = std::string(axis.name) + "::" + (node_test ? "node()" : any ? "*" : t->text);
  if (separator == "//") {
    // The nodes below include text nodes, whose parents and siblings a query
    // cannot reach; the node and its elements are self's whole answer.
    if (!self || node_test) return refuse_after_descendant(shown);
    if (p.out.empty()) {
      p.out = "//" + (any ? std::string("*") : element_name(t->text));
    } else {
      p.out += "( /{0}" + self_test(*t) + "|//" + (any ? std::string("*") : element_name(t->text)) + ")";
    }
    after_descendants(p);
    return {};
  }
  if (self && !node_test && p.out.empty()) {
    // The root node is no element and has no name, so XPath selects
    // nothing; the written text would select the root, or not parse.
    return unsupported("self:: with a name test on the root (the root node has no name)");
  }
  if ((axis.name == "following-sibling" || axis.name == "preceding-sibling") && node_test) {
    return meaning_refused(shown, "XPath's node() also selects the text nodes beside it");
  }
  const std::string test = node_test ? "*" : any ? "*[:::name != null]" : element_name(t->text);
  if (self) {
    if (!node_test) p.out += self_test(*t);
    return {};
  }
  if (axis.name == "ancestor-or-self") {
    // The node itself first, then its ancestors nearest first.
    p.out += "( /{0}" + (node_test ? std::string() : self_test(*t)) + "|\\\\" + test + ")";
  } else {
    // A trait's closing '>' glued to '>>' would read as another operator.
    if (p.out.ends_with('>') && axis.op.starts_with('>')) p.out += ' ';
    p.out += axis.op;
    p.out += test;
  }
  p.top = false;
  if (axis.name == "parent") {
    if (p.order != Order::Single) p.order = Order::Unordered;
  } else if (axis.name == "following-sibling" || axis.name == "preceding-sibling") {
    p.order = p.order == Order::Single ? Order::Apart : Order::Unordered;
  } else {
    p.order = Order::Unordered;  // ancestors come nearest first
  }
  return {};
}

Result<PathState> parse_path(State& st) {
  if (!st.at_separator()) {
    if (const XPathToken* t = st.current(); t && t->kind == TokenKind::Name && t->call) {
      return unsupported("the " + t->text + "() function outside a predicate");
    }
    if (const XPathToken* t = st.current(); t && (t->kind == TokenKind::Number || t->kind == TokenKind::Str)) {
      return unsupported("a literal outside a predicate");
    }
    return unsupported("relative paths (Vesko queries are root-anchored; start with / or //)");
  }
  std::string separator = st.current()->kind == TokenKind::Slash ? "/" : "//";
  ++st.index;
  if (!st.current() || st.at(TokenKind::Pipe)) {
    if (separator == "//") return syntax("'//' needs a step", 0);
    return PathState{};
  }
  PathState p;
  while (true) {
    Result<void> step;
    const XPathToken* t = st.current();
    if (t && t->kind == TokenKind::Axis) {
      ++st.index;
      const AxisRow* axis = find_axis(t->text);
      if (!axis) return unsupported("the " + t->text + ":: axis (no Vesko equivalent)");
      switch (axis->treatment) {
        case AxisTreatment::Plain:
          step = plain_step(st, p, separator == "//" ? StepForm::Spread : StepForm::Child);
          break;
        case AxisTreatment::Descendant:
          step = plain_step(st, p, separator == "//" ? StepForm::DescendantBelow : StepForm::Descendant);
          break;
        case AxisTreatment::DescendantOrSelf: step = plain_step(st, p, StepForm::WithSelf); break;
        case AxisTreatment::Attribute: step = attribute_step(st, p, separator); break;
        default: step = axis_step(st, p, *axis, separator); break;
      }
    } else if (t && t->kind == TokenKind::At) {
      ++st.index;
      step = attribute_step(st, p, separator);
    } else {
      step = plain_step(st, p, separator == "//" ? StepForm::Spread : StepForm::Child);
    }
    if (!step) return std::unexpected(std::move(step.error()));
    if (!st.at_separator()) break;
    if (p.tail != Tail::None) return unsupported("steps after an attribute or text() step");
    separator = st.current()->kind == TokenKind::Slash ? "/" : "//";
    ++st.index;
  }
  return p;
}

// The nodes of a path with what its value step asks of them.
std::string held_nodes(const PathState& p) {
  std::string out = p.out.empty() ? "^" : p.out;
  if (p.tail == Tail::Attribute) out += "[::" + p.attribute + " != null]";
  if (p.tail == Tail::Text) out += "[" + std::string(kOwnText) + "]";
  return out;
}

std::string tail_value(const PathState& p) {
  if (p.tail == Tail::Attribute) return "::" + p.attribute;
  return p.tail == Tail::Text ? "::" : "";
}

bool ordered(const PathState& p) { return p.order != Order::Unordered; }

// A union's paths, each node once: XPath answers them together in document
// order, which the query's alternatives one after the other are not.
struct Union {
  std::string nodes;
  bool ordered = true;
  PathState shape;  // the value step all paths share
};

Result<Union> parse_union(State& st) {
  std::vector<PathState> paths;
  auto first = parse_path(st);
  if (!first) return std::unexpected(std::move(first.error()));
  paths.push_back(std::move(*first));
  while (st.at(TokenKind::Pipe)) {
    ++st.index;
    auto next = parse_path(st);
    if (!next) return std::unexpected(std::move(next.error()));
    paths.push_back(std::move(*next));
  }
  Union u;
  u.shape = paths.front();
  std::unordered_set<std::string> seen;
  for (const PathState& p : paths) {
    if (p.tail != u.shape.tail || p.attribute != u.shape.attribute) {
      return meaning_refused("a union of paths that end in different kinds of nodes",
                             "XPath answers attributes, texts and elements in one document order");
    }
    std::string text = held_nodes(p);
    // A path written again adds no node.
    if (!seen.insert(text).second) continue;
    if (!u.nodes.empty()) u.nodes += " || ";
    u.nodes += text;
  }
  // Paths of one child step from the root answer the document element at
  // most, after the root when that comes first.
  bool tops = true;
  for (std::size_t i = 0; i < paths.size(); ++i) tops = tops && (paths[i].top || (i == 0 && paths[i].out.empty()));
  u.ordered = seen.size() == 1 ? ordered(paths.front()) : tops;
  return u;
}

// A union as its nodes or values in document order.
std::string in_order(const Union& u) {
  if (u.ordered) return u.nodes + tail_value(u.shape);
  std::string out = u.nodes + std::string(kDocumentOrder);
  if (u.shape.tail != Tail::None) out += " | " + tail_value(u.shape);
  return out;
}

// count(...) or sum(...) as the whole expression: the function word directly before "(".
Result<std::string> parse_aggregate(State& st, std::string_view function) {
  ++st.index;
  if (auto r = expect(st, TokenKind::LParen, "'(' after " + std::string(function)); !r) {
    return std::unexpected(std::move(r.error()));
  }
  std::string text;
  if (function == "count") {
    // A count reads no order, and each node counts once.
    auto paths = parse_union(st);
    if (!paths) return std::unexpected(std::move(paths.error()));
    text = paths->nodes + " @| count";
  } else {
    auto path = parse_path(st);
    if (!path) return std::unexpected(std::move(path.error()));
    Union one{held_nodes(*path), ordered(*path), *path};
    const std::string value = path->tail == Tail::Attribute ? "::" + path->attribute : "::";
    // Each node as XPath's number(): a text that is none makes the sum NaN;
    // no node at all sums to 0.
    text = one.nodes + (one.ordered ? "" : std::string(kDocumentOrder)) + " | (" + value + " == " +
           std::string(kXPathNumber) + " ? " + value + " + 0 : 0 div 0) @| sum | default(0)";
  }
  // What the path could not take is valid XPath, refused by name as it is
  // outside the function.
  if (const XPathToken* left = st.current(); left && left->kind == TokenKind::LBracket)
    return unsupported("a predicate after an axis or attribute step");
  if (auto r = expect(st, TokenKind::RParen, "')' to close " + std::string(function)); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return text;
}

// A parenthesized union and the predicates after it, which count positions
// over its whole node-set in document order: "(//a)[1]" is the first a of
// the document.
Result<std::string> parse_grouped_union(State& st) {
  ++st.index;
  auto u = parse_union(st);
  if (!u) return std::unexpected(std::move(u.error()));
  if (auto r = expect(st, TokenKind::RParen, "')' to close the group"); !r) return std::unexpected(r.error());
  std::string out = in_order(*u);
  // No name test stands before these predicates: position() is no index.
  st.position.clear();
  auto predicates = parse_predicates(st);
  if (!predicates) return std::unexpected(std::move(predicates.error()));
  for (const Predicate& q : *predicates) {
    if (!q.positional) {
      // A condition reads each node alone, wherever it stands in the set.
      out += " | " + q.text;
    } else if (q.text == "[false]") {
      out += " | [false]";
    } else {
      out += " @| " + q.text;
    }
  }
  if (st.at_separator()) return unsupported("steps after a parenthesized path");
  return out;
}

// A number computed from count(...), sum(...) and literals with XPath's
// arithmetic, as the whole expression; `lone` keeps an aggregate that
// stands alone, written as it is.
struct NumberText {
  std::string text;
  std::optional<std::string> lone;
};

Result<NumberText> parse_number_expression(State& st);

Result<NumberText> parse_number_term(State& st) {
  const XPathToken* t = st.current();
  if (t == nullptr) return syntax("expected a number, found end", 0);
  if (t->kind == TokenKind::Minus) {
    if (auto r = enter_group(st); !r) return std::unexpected(std::move(r.error()));
    ++st.index;
    auto inner = parse_number_term(st);
    if (!inner) return inner;
    --st.depth;
    return NumberText{"( 0 - " + inner->text + ")", std::nullopt};
  }
  if (t->kind == TokenKind::Number) {
    ++st.index;
    return NumberText{plain_number(t->text, false), std::nullopt};
  }
  if (st.at_call("count") || st.at_call("sum")) {
    auto aggregate = parse_aggregate(st, t->text);
    if (!aggregate) return std::unexpected(std::move(aggregate.error()));
    return NumberText{"( " + *aggregate + ")", std::move(*aggregate)};
  }
  if (t->kind == TokenKind::LParen) {
    if (auto r = enter_group(st); !r) return std::unexpected(std::move(r.error()));
    ++st.index;
    auto inner = parse_number_expression(st);
    if (!inner) return inner;
    if (auto r = expect(st, TokenKind::RParen, "')' to close the group"); !r) return std::unexpected(r.error());
    --st.depth;
    return inner;
  }
  if (t->kind == TokenKind::Name && t->call) return unsupported("the " + t->text + "() function in arithmetic");
  return unsupported("a path in arithmetic outside a predicate (count() or sum() reads it as a number)");
}

Result<NumberText> parse_number_expression(State& st) {
  const auto join = [](const NumberText& l, const std::string& op, const NumberText& r) -> Result<NumberText> {
    return NumberText{"( " + l.text + " " + op + " " + r.text + ")", std::nullopt};
  };
  return arithmetic_chain<NumberText>(st, false, parse_number_term, join);
}

}  // namespace

std::expected<Translation, XPathError> translate(std::string_view source) {
  auto tokens = tokenize(source);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  State st{*tokens, 0, {}, 0, {}};
  Result<std::string> text;
  const XPathToken* first = st.current();
  const bool group = first && first->kind == TokenKind::LParen && st.peek(1) &&
                     (st.peek(1)->kind == TokenKind::Slash || st.peek(1)->kind == TokenKind::DoubleSlash);
  const bool number = first && !group &&
                      (st.at_call("count") || st.at_call("sum") || first->kind == TokenKind::Number ||
                       first->kind == TokenKind::LParen || first->kind == TokenKind::Minus);
  if (group) {
    text = parse_grouped_union(st);
  } else if (number) {
    auto n = parse_number_expression(st);
    if (n) {
      text = n->lone ? std::move(*n->lone) : "= " + n->text;
    } else {
      text = std::unexpected(std::move(n.error()));
    }
  } else {
    auto u = parse_union(st);
    if (u) {
      text = in_order(*u);
    } else {
      text = std::unexpected(std::move(u.error()));
    }
  }
  if (!text) return std::unexpected(std::move(text.error()));
  if (const XPathToken* left = st.current()) {
    if (left->kind == TokenKind::LBracket) return unsupported("a predicate after an axis or attribute step");
    if (left->kind == TokenKind::Op) return unsupported("a comparison outside a predicate");
    if (auto refused = refused_continuation(left); !refused) return std::unexpected(std::move(refused.error()));
    return syntax("unexpected trailing '" + left->shown() + "'", left->offset);
  }
  Translation out;
  out.text = std::move(*text);
  for (std::string& note : st.notes) {
    if (out.notes.empty() || out.notes.back() != note) out.notes.push_back(std::move(note));
  }
  return out;
}

}  // namespace vesko::xpath
