#include "vesko-xpath/src/xpath.hpp"

#include <algorithm>

#include <charconv>
#include <cstdint>
#include <optional>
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

std::string bare_name(std::string_view name) {
  bool bare = !name.empty();
  for (std::size_t i = 0; bare && i < name.size();) {
    const char32_t c = utf8::next(name, i);
    bare = continues_name(c);
  }
  if (bare) return std::string(name);
  std::string out;
  out.reserve(name.size() + 2);
  out += '\'';
  out += name;
  out += '\'';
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

constexpr std::string_view kNoteDescendantPosition =
    "[n] on //: XPath's abbreviated // positions within each parent; Vesko positions within the hop's "
    "whole result list (equal when all matches share one parent)";
constexpr std::string_view kNoteText =
    "text(): Vesko's bare :: is the concatenated descendant text; XPath text() selects immediate text "
    "nodes (equal on leaf elements)";
constexpr std::string_view kNoteAncestorOrSelf = "ancestor-or-self::: Vesko's \\\\ leaves out the node itself";

template <class T>
using Result = std::expected<T, XPathError>;

std::unexpected<XPathError> syntax(std::string message, std::size_t offset) {
  return std::unexpected(XPathError::syntax(std::move(message), offset));
}
std::unexpected<XPathError> unsupported(std::string message) {
  return std::unexpected(XPathError::unsupported(std::move(message)));
}
// A refusal where no query text keeps the expression's meaning.
std::unexpected<XPathError> meaning_refused(std::string_view construct, std::string_view why) {
  return unsupported("cannot translate " + std::string(construct) + " keeping its meaning: " + std::string(why));
}

struct State {
  const std::vector<XPathToken>& tokens;
  std::size_t index = 0;
  std::vector<std::string> notes;
  std::size_t depth = 0;  // open groups and function calls inside predicates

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

// ---- Predicate expressions ----

struct Operand {
  std::string text;
  bool is_path = false;       // a relative path ending in an element step
  bool is_attribute = false;  // an attribute step ("::name")
  bool is_number = false;     // a number literal
  bool is_nodes = false;      // a path of any kind: a node-set, possibly empty
};

Result<std::string> parse_or(State& st);

void append_value(Operand& operand) {
  if (operand.is_path) operand.text += "::";
}

Result<void> refuse_quotes(std::string_view text) {
  if (text.find_first_of("\"'") != std::string_view::npos) {
    return unsupported("a literal containing quote characters");
  }
  return {};
}

Result<Operand> parse_relative_path(State& st) {
  std::string out;
  std::string separator = "/";
  if (st.at_separator()) {
    return unsupported(
        "absolute paths inside predicates (Vesko predicate paths are relative to the candidate node)");
  }
  if (st.at(TokenKind::Dot)) {
    ++st.index;
    if (!st.at_separator()) return Operand{"::", false};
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
        out += "::";
        out += bare_name(name->text);
        return Operand{std::move(out), false, true, false, true};
      }
      case TokenKind::DotDot:
      case TokenKind::Axis:
        return unsupported(
            "upward navigation inside predicates (Vesko predicate paths descend from the candidate node)");
      case TokenKind::Star:
        ++st.index;
        out += separator;
        out += '*';
        break;
      case TokenKind::Name:
        if (!t->call) {
          ++st.index;
          out += separator;
          out += bare_name(t->text);
          break;
        }
        if (t->text == "text") {
          ++st.index;
          if (auto r = expect_empty_call(st); !r) return std::unexpected(std::move(r.error()));
          return meaning_refused("text() in a predicate",
                                 "XPath's text() is each text node of the element, the query's :: its whole text");
        }
        [[fallthrough]];
      default: return syntax("expected a predicate operand, found " + t->shown(), 0);
    }
    if (!st.at_separator()) return Operand{std::move(out), true, false, false, true};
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

// A primary as a function argument: a path argument reads its text.
Result<std::string> parse_argument(State& st) {
  auto arg = parse_primary(st);
  if (!arg) return std::unexpected(std::move(arg.error()));
  append_value(*arg);
  return std::move(arg->text);
}

Result<Operand> parse_call(State& st, const XPathToken& name) {
  if (name.text == "not") {
    ++st.index;
    if (auto r = expect(st, TokenKind::LParen, "'(' after not"); !r) return std::unexpected(std::move(r.error()));
    auto inner = parse_or(st);
    if (!inner) return std::unexpected(std::move(inner.error()));
    if (auto r = expect(st, TokenKind::RParen, "')' to close not"); !r) return std::unexpected(std::move(r.error()));
    return Operand{"!(" + *inner + ")", false};
  }
  if (name.text == "contains") {
    ++st.index;
    if (auto r = expect(st, TokenKind::LParen, "'(' after contains"); !r) {
      return std::unexpected(std::move(r.error()));
    }
    auto haystack = parse_argument(st);
    if (!haystack) return std::unexpected(std::move(haystack.error()));
    if (auto r = expect(st, TokenKind::Comma, "',' between contains arguments"); !r) {
      return std::unexpected(std::move(r.error()));
    }
    auto needle = parse_argument(st);
    if (!needle) return std::unexpected(std::move(needle.error()));
    if (auto r = expect(st, TokenKind::RParen, "')' to close contains"); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return Operand{*haystack + " *= " + *needle, false};
  }
  // starts-with
  ++st.index;
  if (auto r = expect(st, TokenKind::LParen, "'(' after starts-with"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto subject = parse_argument(st);
  if (!subject) return std::unexpected(std::move(subject.error()));
  if (auto r = expect(st, TokenKind::Comma, "',' between starts-with arguments"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  const auto prefix = next_token(st);
  if (!prefix || prefix->kind != TokenKind::Str) return unsupported("starts-with with a non-literal prefix");
  if (auto r = expect(st, TokenKind::RParen, "')' to close starts-with"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (prefix->text.find_first_of("()") != std::string::npos) {
    return unsupported("starts-with prefix containing parentheses");
  }
  if (auto r = refuse_quotes(prefix->text); !r) return std::unexpected(std::move(r.error()));
  return Operand{*subject + " == (/^" + escape_regex(prefix->text) + "/)", false};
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
      return Operand{"(" + *inner + ")", false};
    }
    case TokenKind::Number: ++st.index; return Operand{t->text, false, false, true};
    case TokenKind::Str: {
      ++st.index;
      auto text = literal(t->text);
      if (!text) return std::unexpected(std::move(text.error()));
      return Operand{std::move(*text), false};
    }
    case TokenKind::Name:
      if (!t->call || t->text == "text") return parse_relative_path(st);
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

Result<std::string> parse_comparison(State& st) {
  auto left = parse_primary(st);
  if (!left) return std::unexpected(std::move(left.error()));
  if (!st.at(TokenKind::Op)) {
    // An attribute standing alone tests that it exists, an empty value
    // included; the property's bare truth would skip "" and "0".
    if (left->is_attribute) left->text += " != null";
    return std::move(left->text);
  }
  const std::string op = st.current()->text;
  ++st.index;
  auto right = parse_primary(st);
  if (!right) return std::unexpected(std::move(right.error()));
  // XPath's <, <=, > and >= compare numbers; the query compares a text as
  // text unless the other side is a number.
  if (op != "=" && op != "!=" && !left->is_number && !right->is_number) {
    return meaning_refused("'" + op + "' without a number on either side",
                           "XPath compares both sides as numbers, the query compares texts as texts");
  }
  append_value(*left);
  append_value(*right);
  std::string out = left->text + " " + op + " " + right->text;
  // A comparison holds in XPath only for a node that is there, where the
  // query finds a missing property unequal to everything and two missing
  // ones equal.
  if (op == "!=" || (op == "=" && left->is_nodes && right->is_nodes)) {
    if (left->is_nodes) out += " && " + left->text + " != null";
    if (right->is_nodes) out += " && " + right->text + " != null";
  }
  return out;
}

bool at_word(const State& st, std::string_view word) {
  const XPathToken* t = st.current();
  return t && t->kind == TokenKind::Name && !t->call && t->text == word;
}

Result<std::string> parse_and(State& st) {
  auto text = parse_comparison(st);
  if (!text) return text;
  while (at_word(st, "and")) {
    ++st.index;
    auto right = parse_comparison(st);
    if (!right) return right;
    *text += " && ";
    *text += *right;
  }
  return text;
}

Result<std::string> parse_or(State& st) {
  auto text = parse_and(st);
  if (!text) return text;
  while (at_word(st, "or")) {
    ++st.index;
    auto right = parse_and(st);
    if (!right) return right;
    *text += " || ";
    *text += *right;
  }
  return text;
}

// ---- Location paths ----

struct PathText {
  std::string text;
  bool ends_in_value = false;
  // The first step's name when the path starts with a plain "/name" step:
  // paths with different ones select in different documents' elements.
  std::optional<std::string> top{};
  // When the last step is a plain named step without predicates: the text
  // before it, its separator and its name.
  std::optional<std::string> prefix{};
  std::string last_separator{};
  std::string last_name{};
};

// "[n]" and the other positional forms, when one makes up the whole predicate.
Result<void> parse_predicates(State& st, std::string& out, bool descendant_mark) {
  while (st.at(TokenKind::LBracket)) {
    ++st.index;
    const XPathToken* t = st.current();
    if (st.at_call("position")) {
      ++st.index;
      if (auto r = expect_empty_call(st); !r) return r;
      const auto op = next_token(st);
      if (!op || op->kind != TokenKind::Op) return syntax("expected a comparison after position()", 0);
      const auto number = next_token(st);
      if (!number || number->kind != TokenKind::Number) {
        return syntax("expected a number after position() comparison", 0);
      }
      const auto n = parse_integer<std::uint64_t>(number->text);
      if (!n) return unsupported("position() " + op->text + " " + number->text + " (non-integer)");
      if (descendant_mark) st.note(kNoteDescendantPosition);
      const std::string digits = std::to_string(*n);
      if (op->text == "=") {
        out += "[" + digits + "]";
      } else if (op->text == "<") {
        out += "[.." + std::to_string(*n == 0 ? 0 : *n - 1) + "]";
      } else if (op->text == "<=") {
        out += "[.." + digits + "]";
      } else if (op->text == ">") {
        if (*n == UINT64_MAX) return unsupported("position() > " + digits + " (out of range)");
        out += "[" + std::to_string(*n + 1) + "..]";
      } else if (op->text == ">=") {
        out += "[" + digits + "..]";
      } else {
        return unsupported("position() " + op->text + " " + digits);
      }
    } else if (st.at_call("last")) {
      ++st.index;
      if (auto r = expect_empty_call(st); !r) return r;
      std::int64_t k = 1;
      if (st.at(TokenKind::Minus)) {
        ++st.index;
        const auto number = next_token(st);
        if (!number || number->kind != TokenKind::Number) return syntax("expected a number after last() -", 0);
        const auto n = parse_integer<std::int64_t>(number->text);
        if (!n) return unsupported("last() - " + number->text + " (non-integer)");
        if (*n == INT64_MAX) return unsupported("last() - " + std::to_string(*n) + " (out of range)");
        k = *n + 1;
      }
      if (descendant_mark) st.note(kNoteDescendantPosition);
      out += "[-" + std::to_string(k) + "]";
    } else if (t && t->kind == TokenKind::Number && st.peek(1) && st.peek(1)->kind == TokenKind::RBracket) {
      if (t->text.find('.') != std::string::npos) {
        return unsupported("the non-integer position [" + t->text + "]");
      }
      if (descendant_mark) st.note(kNoteDescendantPosition);
      ++st.index;
      out += "[" + t->text + "]";
    } else {
      auto expr = parse_or(st);
      if (!expr) return std::unexpected(std::move(expr.error()));
      out.reserve(out.size() + expr->size() + 2);
      out += '[';
      out += *expr;
      out += ']';
    }
    if (auto r = expect(st, TokenKind::RBracket, "']' to close the predicate"); !r) return r;
  }
  return {};
}

enum class AxisTreatment { Plain, Descendant, Attribute, Step, None };

struct AxisRow {
  std::string_view name;
  AxisTreatment treatment;
  std::string_view op;         // written before the node test of an axis step
  std::string_view shown_as;   // the name in "bad {}:: node test"
};

constexpr AxisRow kAxes[] = {
    {"child", AxisTreatment::Plain, "", ""},
    {"descendant", AxisTreatment::Descendant, "", ""},
    {"descendant-or-self", AxisTreatment::Descendant, "", ""},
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

// A step with no axis, or through child:: and the descendant axes.
Result<void> plain_step(State& st, std::string& out, std::optional<std::string>& tail, std::string_view separator,
                        bool descendant_mark) {
  const auto t = next_token(st);
  if (!t) return syntax("expected a step, found end", 0);
  switch (t->kind) {
    case TokenKind::Dot:
    case TokenKind::DotDot:
      // Neither writes the separator, so after "//" the text would stay on
      // the one node where XPath means every node below it.
      if (separator == "//") return refuse_after_descendant(t->shown());
      if (t->kind == TokenKind::DotDot) out += "\\*";
      return {};
    case TokenKind::Star:
      out += separator;
      out += '*';
      return parse_predicates(st, out, descendant_mark);
    case TokenKind::Name:
      if (!t->call) {
        out += separator;
        out += bare_name(t->text);
        return parse_predicates(st, out, descendant_mark);
      }
      if (t->text == "text") {
        if (auto r = expect_empty_call(st); !r) return r;
        st.note(kNoteText);
        tail = "::";
        return {};
      }
      if (t->text == "node") return unsupported("node() (Vesko navigates elements only)");
      return unsupported("the " + t->text + "() node test");
    default: return syntax("expected a step, found " + t->shown(), 0);
  }
}

Result<void> attribute_step(State& st, std::optional<std::string>& tail, std::string_view separator) {
  const auto t = next_token(st);
  if (t && t->kind == TokenKind::Star) return unsupported("@* (Vesko projects one named property at a time)");
  if (!t || t->kind != TokenKind::Name || t->call) return syntax("expected an attribute name", 0);
  // "::name" reads the one node's property; after "//" XPath means every
  // descendant's attribute, which that text cannot say.
  if (separator == "//") return unsupported("attributes after // (write the element step first, as //*/@name)");
  tail = "::" + bare_name(t->text);
  return {};
}

Result<void> axis_step(State& st, std::string& out, const AxisRow& axis, std::string_view separator) {
  const auto t = next_token(st);
  const bool self = axis.name == "self";
  bool any = false;        // "*" or node()
  bool node_test = false;  // node()
  if (t && t->kind == TokenKind::Star) {
    any = true;
  } else if (t && t->kind == TokenKind::Name && t->call && t->text == "node") {
    if (auto r = expect_empty_call(st); !r) return r;
    any = node_test = true;
  } else if (!t || t->kind != TokenKind::Name || t->call) {
    return syntax("bad " + std::string(axis.shown_as) + ":: node test", 0);
  }
  // The axis starts from the one node the text is on; after "//" XPath
  // starts it from every node below.
  if (separator == "//") return refuse_after_descendant(std::string(axis.name) + "::" + (any ? "*" : t->text));
  if (self && !node_test && out.empty()) {
    // The root node is no element and has no name, so XPath selects
    // nothing; the written text would select the root, or not parse.
    return unsupported("self:: with a name test on the root (the root node has no name)");
  }
  if (axis.name == "ancestor" || axis.name == "ancestor-or-self") {
    return meaning_refused("the " + std::string(axis.name) + ":: axis",
                           "XPath lists ancestors in document order, the query nearest first");
  }
  if (any) {
    if (!self) {
      out += axis.op;
      out += '*';
      // "*" is an element: the document node above the top element is none.
      if (!node_test && axis.name == "parent") out += "[:::name != null]";
    }
  } else if (self) {
    auto name = literal(t->text);
    if (!name) return std::unexpected(std::move(name.error()));
    out += "[:::name = " + *name + "]";
  } else {
    out += axis.op;
    out += bare_name(t->text);
  }
  if (axis.name == "ancestor-or-self") st.note(kNoteAncestorOrSelf);
  return {};
}

Result<PathText> parse_path(State& st) {
  if (!st.at_separator()) {
    return unsupported("relative paths (Vesko queries are root-anchored; start with / or //)");
  }
  std::string separator = st.current()->kind == TokenKind::Slash ? "/" : "//";
  ++st.index;
  if (!st.current() || st.at(TokenKind::Pipe)) {
    if (separator == "//") return syntax("'//' needs a step", 0);
    return PathText{"^", false};
  }
  std::string out;
  std::optional<std::string> tail;
  PathText result;
  bool first_step = true;
  while (true) {
    Result<void> step;
    const XPathToken* t = st.current();
    const std::size_t before = out.size();
    const bool plain_name = t && t->kind == TokenKind::Name && !t->call;
    const std::string name = plain_name ? t->text : std::string();
    const std::string step_separator = separator;
    if (t && t->kind == TokenKind::Axis) {
      ++st.index;
      const AxisRow* axis = find_axis(t->text);
      if (!axis) return unsupported("the " + t->text + ":: axis (no Vesko equivalent)");
      switch (axis->treatment) {
        case AxisTreatment::Plain: step = plain_step(st, out, tail, separator, false); break;
        case AxisTreatment::Descendant: step = plain_step(st, out, tail, "//", false); break;
        case AxisTreatment::Attribute: step = attribute_step(st, tail, separator); break;
        default: step = axis_step(st, out, *axis, separator); break;
      }
    } else if (t && t->kind == TokenKind::At) {
      ++st.index;
      step = attribute_step(st, tail, separator);
    } else {
      step = plain_step(st, out, tail, separator, separator == "//");
    }
    if (!step) return std::unexpected(std::move(step.error()));
    const bool bare_step = plain_name && out.size() == before + step_separator.size() + bare_name(name).size();
    if (first_step && plain_name && step_separator == "/") result.top = name;
    first_step = false;
    if (bare_step) {
      result.prefix = out.substr(0, before);
      result.last_separator = step_separator;
      result.last_name = name;
    } else {
      result.prefix.reset();
    }
    if (!st.at_separator()) break;
    if (tail) return unsupported("steps after an attribute or text() step");
    separator = st.current()->kind == TokenKind::Slash ? "/" : "//";
    ++st.index;
  }
  const bool ends_in_value = tail.has_value();
  if (tail && tail->size() > 2) {
    // An attribute: XPath selects only the elements' attributes that are
    // there, where the query projects a missing one as an empty value.
    if (out.empty()) {
      return meaning_refused("an attribute of the root", "the root node has no attributes, so XPath selects none");
    }
    out += "[" + *tail + " != null]";
  }
  if (tail) {
    out += *tail;
    result.prefix.reset();
  }
  // Every step stayed on the root ("/.", "/self::*"): the root is "^".
  if (out.empty()) out = "^";
  result.text = std::move(out);
  result.ends_in_value = ends_in_value;
  return result;
}

// XPath lists a union in document order; the query lists its alternatives
// one after the other (each node once). The two agree when the root comes
// first and the other alternatives start at different top elements, of
// which a document has one; alternatives that differ only in the name of a
// last plain step become one step with a name test. Any other union keeps
// its meaning only where order is not read (`ordered` false).
Result<std::string> parse_union(State& st, bool ordered) {
  std::vector<PathText> paths;
  auto first = parse_path(st);
  if (!first) return std::unexpected(std::move(first.error()));
  paths.push_back(std::move(*first));
  while (st.at(TokenKind::Pipe)) {
    ++st.index;
    auto next = parse_path(st);
    if (!next) return std::unexpected(std::move(next.error()));
    paths.push_back(std::move(*next));
  }
  auto joined = [&paths] {
    std::string out;
    for (const PathText& p : paths) {
      if (!out.empty()) out += " || ";
      out += p.text;
    }
    return out;
  };
  if (!ordered || paths.size() == 1) return joined();
  // An alternative written again adds no node: both languages list each
  // node once.
  std::vector<PathText> distinct;
  for (PathText& p : paths) {
    const bool seen = std::any_of(distinct.begin(), distinct.end(), [&p](const PathText& d) { return d.text == p.text; });
    if (!seen) distinct.push_back(p);
  }
  if (distinct.size() == 1) return joined();
  paths = std::move(distinct);
  const std::size_t from = paths.front().text == "^" ? 1 : 0;
  bool distinct_tops = true;
  bool one_step_apart = true;
  std::vector<std::string> tops;
  for (std::size_t i = from; i < paths.size(); ++i) {
    const PathText& p = paths[i];
    if (p.text == "^") {
      return meaning_refused("a union with the root after another path",
                             "XPath lists the root first, the query one alternative after the other");
    }
    if (!p.top || std::find(tops.begin(), tops.end(), *p.top) != tops.end()) distinct_tops = false;
    if (p.top) tops.push_back(*p.top);
    const PathText& lead = paths[from];
    if (!p.prefix || !lead.prefix || *p.prefix != *lead.prefix || p.last_separator != lead.last_separator) {
      one_step_apart = false;
    }
  }
  if (distinct_tops || paths.size() - from == 1) return joined();
  if (!one_step_apart) {
    return meaning_refused("this union", "XPath lists a union in document order, the query one alternative after "
                                         "the other");
  }
  std::string out = from == 1 ? "^ || " : "";
  const PathText& lead = paths[from];
  out += *lead.prefix + lead.last_separator + "*[";
  for (std::size_t i = from; i < paths.size(); ++i) {
    auto name = literal(paths[i].last_name);
    if (!name) return std::unexpected(std::move(name.error()));
    if (i > from) out += " || ";
    out += ":::name = " + *name;
  }
  out += ']';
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
    // A count reads no order, and the union's alternatives share no node.
    auto paths = parse_union(st, false);
    if (!paths) return paths;
    text = std::move(*paths);
  } else {
    auto path = parse_path(st);
    if (!path) return std::unexpected(std::move(path.error()));
    text = std::move(path->text);
    if (!path->ends_in_value) text += "::";
  }
  if (auto r = expect(st, TokenKind::RParen, "')' to close " + std::string(function)); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (function == "sum") {
    return meaning_refused("sum()", "XPath's sum is 0 over no nodes and NaN over a text that is no number");
  }
  text += " @| ";
  text += function;
  return text;
}

}  // namespace

std::expected<Translation, XPathError> translate(std::string_view source) {
  auto tokens = tokenize(source);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  State st{*tokens, 0, {}, 0};
  Result<std::string> text;
  if (st.at_call("count")) {
    text = parse_aggregate(st, "count");
  } else if (st.at_call("sum")) {
    text = parse_aggregate(st, "sum");
  } else {
    text = parse_union(st, true);
  }
  if (!text) return std::unexpected(std::move(text.error()));
  if (const XPathToken* left = st.current()) {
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
