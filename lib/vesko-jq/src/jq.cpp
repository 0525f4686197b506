#include "vesko-jq/src/jq.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <iterator>
#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "encoding/utf8.hpp"
#include "lexer/lexer.hpp"

namespace vesko::jq {

namespace {

constexpr std::string_view kOrderNote =
    "sort, unique, min and max: arrays and objects among the values are ordered by their JSON text, where jq "
    "compares them element by element";

// Where jq stops with an error on a value of the wrong type, a query answers
// on: the translation says where, in a note of this form (the construct,
// the values jq refuses, what the translation does there).
std::string raises_note(std::string_view construct, std::string_view where, std::string_view answer) {
  return fmt::format("jq raises an error where {} meets {}; the translation {} there", construct, where, answer);
}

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

// jq's literal words, which are no functions.
bool is_jq_literal(std::string_view word) { return word == "null" || word == "true" || word == "false"; }

struct Command {
  std::string_view jq;
  std::string_view written;
};
constexpr Command kCommands[] = {
    {"sort", "sort"}, {"min", "min"},         {"max", "max"},   {"first", "first"},
    {"last", "last"}, {"reverse", "reverse"}, {"join", "join"}, {"unique", "unique @| sort"},
    {"sum", "sum"},
};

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

std::unexpected<JqError> unsupported(std::string message) {
  return std::unexpected(JqError::unsupported(std::move(message)));
}
// A refusal where no query text keeps the filter's meaning.
std::unexpected<JqError> meaning_refused(std::string_view construct, std::string_view why) {
  return unsupported(fmt::format("cannot translate {} keeping its meaning: {}", construct, why));
}

// The operators and suffixes with which jq goes on after a whole operand, a
// condition or a filter, where the translated forms end: each is valid jq,
// refused by name, never a syntax error. A pipe there is only met inside a
// condition.
std::optional<JqError> going_on(const JqToken& t) {
  switch (t.kind) {
    case TokenKind::Comma: return JqError::unsupported("the comma operator (several outputs)");
    case TokenKind::Minus: return JqError::unsupported("arithmetic (-)");
    case TokenKind::Question: return JqError::unsupported("the ? operator after a filter");
    case TokenKind::Pipe: return JqError::unsupported("a pipe inside select(...) after a literal or a condition");
    case TokenKind::LBracket:
    case TokenKind::Dot: return JqError::unsupported("a suffix ([...] or .name) after a function call, a group or an array");
    default: return std::nullopt;
  }
}

// A comparison or a connective where a group or map(...) ends: valid jq
// (booleans) that a translation reads only as select's condition.
std::optional<JqError> condition_outside_select(const JqToken& t) {
  if (t.kind == TokenKind::Op) return JqError::unsupported(fmt::format("the comparison {} outside select(...)", t.text));
  if (t.kind == TokenKind::And || t.kind == TokenKind::Or)
    return JqError::unsupported(fmt::format("the {} operator outside select(...)", t.to_string()));
  return std::nullopt;
}

// A condition in parentheses. The space keeps "(/" from opening a regular
// expression that runs to the next "/)", and "((!" a node-id anchor.
std::string paren(std::string_view text) {
  const bool space = text.starts_with('/') || text.starts_with('(');
  return fmt::format("{}{})", space ? "( " : "(", text);
}

// ---- What each stage gives ----
//
// jq answers values; the query walks nodes. A pipeline is held as the nodes it
// starts each value from (`inputs`, a path from the root; "" is the root
// itself) and what it answers for each of them, written relative to that node.
// A key or index that reaches no node answers null in jq, so key and index
// steps stay in `tail` and are read as "the node there, or null".

struct Flow {
  enum class Kind {
    Values,  // the value at `tail` below each input
    Slice,   // a slice of the array or text at `tail`: one value for each input
    Array,   // an array made for each input: `elements` below it
    Scalar,  // one value for each input, `scalar` gives its JSON text
  };
  // What the elements of an Array are: the node at `element_tail` below each
  // element node (null where none), a member's name, or a value made before.
  enum class Element { Node, Name, Made };
  Kind kind = Kind::Values;
  std::string inputs;
  bool computed = false;       // a command made the values: only commands follow
  std::string tail;            // Values and Slice
  std::string range;           // Slice: the positions "[a..b]"; empty: none at all
  std::string elements;        // Array: the element nodes below the input
  Element element = Element::Node;
  std::string element_tail;    // Element::Node
  std::string element_json;    // Element::Made: the JSON text of each element
  std::string node_stages;     // Array: the element nodes ordered by keys
  std::string value_stages;    // Array: the elements' JSON texts reordered
  std::string scalar;          // Scalar of any type: its JSON text
  std::string scalar_value;    // Scalar: a number or a text, then the stages in `scalar_stages`
  std::string scalar_stages;
  bool scalar_is_text = false;
};

// The input nodes as a path to start per-input stages from.
std::string input_path(const Flow& f) { return f.inputs.empty() ? "^" : f.inputs; }

// A text that the comparisons and orderings read byte for byte, never as the
// number it may look like: the value with a letter in front. (An interpolated
// text would do the same, but its hole ends at quotes the value may hold.)
std::string as_text(std::string_view value) { return fmt::format("( {} | s/^/x/)", value); }

// The JSON array of the JSON texts a stream gives.
std::string array_text(std::string_view stream) {
  return fmt::format("(( {} @| join(\", \")) ?? \"\" | s/^/[/ | s/$/]/)", stream);
}

// The JSON text of the node at `tail` below a node, or null where none is.
std::string json_at(std::string_view tail) {
  if (tail.empty()) return "(json)";
  return fmt::format("(( {} | json) ?? \"null\")", tail);
}

// The JSON text of each element of an Array, as a stage.
std::string element_json(const Flow& f) {
  switch (f.element) {
    case Flow::Element::Node: return f.element_tail.empty() ? "json" : json_at(f.element_tail);
    case Flow::Element::Name: return "(\\*::::type == \"array\" ? :::name : (:::name | json))";
    case Flow::Element::Made: return f.element_json;
  }
  return "json";
}

// jq's order of values: null, false, true, numbers, texts byte by byte, then
// arrays and objects (here by their JSON text), as keys of the element node at
// `tail`. A key reads the node through a path: "/{0}" is the node itself.
std::string order_keys(std::string_view tail) {
  const std::string t(tail);
  return fmt::format(
      "((( {0}::::type ?? \"null\") ?= \"null\" ? 0 : \"boolean\" ? ( {0}:: = true ? 2 : 1) : \"number\" ? 3 : "
      "\"string\" ? 4 : \"array\" ? 5 : 6); ( {0}::::type == \"number\" ? {0}:: : 0); ( {0}::::type == \"string\" ? "
      "{1} : \"\"); {2})",
      t, as_text(t + "::"), as_text(json_at(t.empty() ? "/{0}" : t)));
}

// The elements of an Array as a subquery text: the nodes, ordered, each as JSON.
std::string element_stream(const Flow& f) {
  return f.elements + f.node_stages + " | " + element_json(f) + f.value_stages;
}

// The JSON text of what a flow answers for each input, as the per-input stage.
std::string answer(const Flow& f) {
  switch (f.kind) {
    case Flow::Kind::Values: return f.tail.empty() ? "json" : json_at(f.tail);
    case Flow::Kind::Slice: {
      const std::string& t = f.tail;
      if (f.range.empty()) {
        return fmt::format("( {0}::::type == \"string\" ? \"\\\"\\\"\" : ( {0}::::type == \"array\" ? \"[]\" : \"null\"))", t);
      }
      return fmt::format(
          "( {0}::::type == \"string\" ? ( {0}:: | substr({1}) | json) : ( {0}::::type == \"array\" ? "
          "{2} : \"null\"))",
          t, f.range, array_text(fmt::format("{}/*[{}] | json", t, f.range)));
    }
    case Flow::Kind::Array: return array_text(element_stream(f));
    case Flow::Kind::Scalar:
      if (f.scalar_value.empty()) return f.scalar;
      if (f.scalar_is_text) return fmt::format("({}{} | json)", f.scalar_value, f.scalar_stages);
      return f.scalar_stages.empty() ? f.scalar_value : fmt::format("({}{})", f.scalar_value, f.scalar_stages);
  }
  return "json";
}

std::string finish(const Flow& f) { return input_path(f) + " | " + answer(f); }

// Keeps the inputs that meet a condition; the root itself is a step of no hops.
void filter_inputs(Flow& f, std::string_view cond) {
  if (f.inputs.empty()) f.inputs = "/{0}";
  f.inputs += '[';
  f.inputs += cond;
  f.inputs += ']';
}

Flow scalar(const Flow& f, std::string value, bool text) {
  Flow out;
  out.kind = Flow::Kind::Scalar;
  out.inputs = f.inputs;
  out.computed = true;
  out.scalar_value = std::move(value);
  out.scalar_is_text = text;
  return out;
}

// The elements of the value at `tail` below each input, as an Array.
Flow elements_of(const Flow& f, std::string_view below = "/*") {
  Flow out;
  out.kind = Flow::Kind::Array;
  out.inputs = f.inputs;
  out.computed = true;
  out.elements = f.tail + std::string(below);
  return out;
}

// A number as the query writes it: "007" would read as another token, and
// the query writes no number that starts or ends with its point.
std::string plain_number(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && is_ascii_digit(static_cast<unsigned char>(text[digits]))) ++digits;
  std::string_view whole = text.substr(0, digits);
  std::string_view rest = text.substr(digits);
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  std::string out(whole.empty() ? "0" : whole);
  std::string_view fraction;
  if (rest.starts_with('.')) {
    const std::size_t end = std::min(rest.find_first_of("eE"), rest.size());
    fraction = rest.substr(1, end - 1);
    rest.remove_prefix(end);
  }
  if (!fraction.empty()) out += "." + std::string(fraction);
  return out + std::string(rest);
}

// A key as jq writes it after a dot: bare when it is a name, else quoted.
std::string shown_key(std::string_view key) {
  bool bare = !key.empty();
  for (std::size_t i = 0; bare && i < key.size();) {
    const bool first = i == 0;
    const char32_t c = utf8::next(key, i);
    bare = first ? is_name_start(c) : is_name_char(c);
  }
  if (bare) return "." + std::string(key);
  return ".[" + double_quoted(key) + "]";
}

std::string type_is(std::string_view path, std::string_view type) {
  return fmt::format("{}::::type == \"{}\"", path, type);
}

std::string any_type(std::string_view path, std::initializer_list<std::string_view> types) {
  std::string out;
  for (std::string_view type : types) {
    if (!out.empty()) out += " || ";
    out += type_is(path, type);
  }
  return out;
}

// The parse of one filter: its tokens, the current index, and the notes so far.
class Parser {
 public:
  explicit Parser(std::vector<JqToken> tokens) : tokens_(std::move(tokens)) {}

  std::expected<std::string, JqError> filter();
  std::vector<std::string> take_notes() { return std::move(notes_); }

 private:
  using Text = std::expected<std::string, JqError>;
  using Result = std::expected<Flow, JqError>;
  struct Operand {
    enum class Kind { Path, Number, String, Condition };
    Kind kind = Kind::Condition;
    std::string text;  // the path from the candidate ("" is the candidate), the number, the text, the condition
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
  void note(std::string_view text) {
    for (const std::string& kept : notes_)
      if (kept == text) return;
    notes_.emplace_back(text);
  }
  void raises(std::string_view construct, std::string_view where, std::string_view answer) {
    note(raises_note(construct, where, answer));
  }

  // What `read` reads between "(" and ")", groups nested no deeper than
  // the bound; `offset` is where the "(" stands.
  template <class Read>
  auto in_group(std::size_t offset, Read read) -> decltype(read()) {
    if (group_depth_ == kMaxGroupDepth)
      return std::unexpected(JqError::syntax(fmt::format("groups nest deeper than {} levels", kMaxGroupDepth), offset));
    advance();
    ++group_depth_;
    auto inner = read();
    --group_depth_;
    if (!inner) return inner;
    if (const JqToken* u = current(); u && !at(TokenKind::RParen)) {
      if (auto refused = going_on(*u)) return std::unexpected(*refused);
      if (auto refused = condition_outside_select(*u)) return std::unexpected(*refused);
    }
    if (auto e = expect(TokenKind::RParen, "')' to close the group"); !e) return std::unexpected(e.error());
    return inner;
  }
  Result stages(Flow flow);
  Result array_functions(Flow flow);
  Result parse_stage(Flow flow);
  Result command(Flow flow, const JqToken& name, std::string_view command, std::optional<std::string> argument);
  std::expected<std::optional<std::string>, JqError> command_argument(const JqToken& name);
  Result parse_path(Flow flow, bool in_condition);
  std::expected<std::optional<std::int64_t>, JqError> parse_index();
  // A condition, or the operand itself when it stands alone.
  struct Expr {
    std::string cond;
    std::optional<Operand> lone;
  };
  using ExprResult = std::expected<Expr, JqError>;
  ExprResult parse_or();
  ExprResult parse_and();
  ExprResult parse_comparison();
  std::expected<Operand, JqError> parse_operand();
  std::expected<Operand, JqError> text_test(const std::string& path);
  static std::string truth(const Expr& e);

  std::vector<JqToken> tokens_;
  std::size_t pos_ = 0;
  std::vector<std::string> notes_;
  std::size_t group_depth_ = 0;
  std::string condition_base_;  // the tail a select's condition reads its paths below
};

std::expected<std::string, JqError> Parser::filter() {
  Flow flow;
  if (at(TokenKind::LBracket)) {
    advance();
    auto inner = stages(Flow{});
    if (!inner) return std::unexpected(inner.error());
    if (const JqToken* t = current(); t && !at(TokenKind::RBracket))
      if (auto refused = going_on(*t)) return std::unexpected(*refused);
    if (auto e = expect(TokenKind::RBracket, "']' to close the array collect"); !e) return std::unexpected(e.error());
    // The whole stream in one array: from the root, its inputs are the
    // elements, each with its answer.
    flow.kind = Flow::Kind::Array;
    flow.computed = true;
    flow.elements = inner->inputs.empty() ? "/{0}" : inner->inputs;
    if (inner->kind == Flow::Kind::Values) {
      flow.element_tail = inner->tail;
    } else {
      flow.element = Flow::Element::Made;
      flow.element_json = answer(*inner);
    }
    auto functions = array_functions(std::move(flow));
    if (!functions) return std::unexpected(functions.error());
    flow = std::move(*functions);
  } else {
    auto last = stages(Flow{});
    if (!last) return std::unexpected(last.error());
    flow = std::move(*last);
  }
  if (const JqToken* t = current()) {
    if (auto refused = condition_outside_select(*t)) return std::unexpected(*refused);
    if (auto refused = going_on(*t)) return std::unexpected(*refused);
    return std::unexpected(JqError::syntax(fmt::format("unexpected trailing '{}'", t->to_string()), t->offset));
  }
  return finish(flow);
}

// Stages separated by "|", each given what the one before it left.
Parser::Result Parser::stages(Flow flow) {
  auto kind = parse_stage(std::move(flow));
  while (kind && at(TokenKind::Pipe)) {
    advance();
    kind = parse_stage(std::move(*kind));
  }
  return kind;
}

Parser::Result Parser::array_functions(Flow flow) {
  while (at(TokenKind::Pipe)) {
    advance();
    const JqToken* t = current();
    if (!t)
      return std::unexpected(JqError::unsupported("'end' after an array collect (only array functions follow)"));
    std::optional<std::string_view> written;
    if (at_name("length", false)) {
      written = "length";
    } else if (t->kind == TokenKind::Name) {
      written = command_name(t->text);
    }
    if (!written)
      return std::unexpected(JqError::unsupported(
          fmt::format("'{}' after an array collect (only array functions follow)", t->to_string())));
    const JqToken name = *t;
    advance();
    auto argument = command_argument(name);
    if (!argument) return std::unexpected(argument.error());
    auto next = command(std::move(flow), name, name.text, std::move(*argument));
    if (!next) return next;
    flow = std::move(*next);
  }
  return flow;
}

// The one string argument of a command written as a call.
std::expected<std::optional<std::string>, JqError> Parser::command_argument(const JqToken& name) {
  if (!name.call) return std::optional<std::string>{};
  if (auto e = expect(TokenKind::LParen, "'('"); !e) return std::unexpected(e.error());
  auto arg = next_token();
  if (!arg || arg->kind != TokenKind::Str)
    return std::unexpected(JqError::unsupported(fmt::format("{} with a non-literal argument", name.text)));
  if (auto e = expect(TokenKind::RParen, "')'"); !e) return std::unexpected(e.error());
  return std::optional<std::string>{arg->text};
}

// One of the array functions (and length) over what the flow gives for each input.
Parser::Result Parser::command(Flow f, const JqToken& name, std::string_view command,
                               std::optional<std::string> argument) {
  if (command == "sum") return unsupported("the sum function");
  if (name.call && command != "join") return unsupported(fmt::format("the {} function", name.text));
  if (command == "join" && !argument) return unsupported("the join function");
  if (command == "length") {
    switch (f.kind) {
      case Flow::Kind::Values: {
        raises("length", "a boolean", "answers 0");
        // A number's length is its size; null's is 0.
        const std::string& t = f.tail;
        return scalar(f, fmt::format("( {0}::::type == \"number\" ? ( {0}:: | abs) : ( {0}::::length ?? 0))", t), false);
      }
      case Flow::Kind::Slice:
        if (f.range.empty()) return scalar(f, "( 0)", false);  // "(0)" reads as a capture
        return scalar(f, fmt::format("( {0}::::type == \"string\" ? ( {0}:: | substr({1}) | cc) : (( {0}/*[{1}] @| count)))",
                                     f.tail, f.range), false);
      case Flow::Kind::Array: return scalar(f, fmt::format("(( {}{} @| count))", f.elements, f.node_stages), false);
      case Flow::Kind::Scalar:
        if (f.scalar_value.empty()) {
          return meaning_refused("length of a value that may be of any type", "jq's length reads each type its own way");
        }
        // A text's length counts its characters, a number's is its size.
        f.scalar_stages += f.scalar_is_text ? " | cc" : " | abs";
        f.scalar_is_text = false;
        return f;
    }
  }
  if (f.kind == Flow::Kind::Scalar) {
    return meaning_refused(fmt::format("{} after a command that makes one value", name.text),
                           "jq applies it to that value, which is no array");
  }
  // A value read by a path may be of any type; these read arrays only (a
  // slice may be a text's, which jq refuses too).
  if (f.kind == Flow::Kind::Values || f.kind == Flow::Kind::Slice) {
    const std::string shown(name.call ? name.text + "(...)" : name.text);
    if (command == "first" || command == "last") {
      raises(shown, "an object, a number, a text or a boolean", "reads the member of that name, or null");
    } else if (command == "reverse") {
      raises(shown, "an object, a number, a text or a boolean", "answers its members' values reversed, or []");
    } else if (command == "join") {
      raises(shown, "null, a number, a text or a boolean", "answers \"\"");
    } else if (command == "min" || command == "max") {
      raises(shown, "a value that is no array", "answers the " + std::string(command == "min" ? "least" : "greatest") +
                                                     " of its members' values, or null");
    } else {
      raises(shown, "a value that is no array",
             command == "sort" ? "answers its members' values sorted, or []"
                               : "answers its members' distinct values, or []");
    }
  }
  if (f.kind == Flow::Kind::Slice) {
    // Past length, the commands read arrays only: jq refuses a text.
    Flow array = elements_of(f, f.range.empty() ? "/*[false]" : "/*[" + f.range + "]");
    f = std::move(array);
  }
  if (command == "first" || command == "last") {
    if (f.kind == Flow::Kind::Values) {
      // .[0] and .[-1]: null past the end.
      f.tail += command == "first" ? "/0" : "/*[-1]";
      f.computed = true;
      return f;
    }
    Flow out = scalar(f, "", false);
    out.scalar = fmt::format("(( {} @| [{}]) ?? \"null\")", element_stream(f), command == "first" ? "1" : "-1");
    return out;
  }
  if (f.kind == Flow::Kind::Values) f = elements_of(f);
  if (command == "reverse") {
    f.value_stages += " @| reverse";
    return f;
  }
  if (command == "join") {
    std::string text;
    switch (f.element) {
      case Flow::Element::Node: text = fmt::format("( {}:: ?? \"\")", f.element_tail); break;
      case Flow::Element::Name: text = "(:::name)"; break;
      case Flow::Element::Made:
        return meaning_refused("join over values made inside the collect", "jq joins their texts, not their JSON");
    }
    // jq writes null as "", numbers and booleans as text, and "" for no element.
    if (f.element == Flow::Element::Node) {
      raises("join(...)", "an array that holds an array or an object", "writes an empty text for each of them");
    }
    const std::string stage = f.value_stages.empty() ? "" : f.value_stages;
    return scalar(f, fmt::format("(( {}{} | {}{} @| join({})) ?? \"\")", f.elements, f.node_stages, text, stage,
                                 double_quoted(*argument)), true);
  }
  // sort, unique, min, max
  if (f.element == Flow::Element::Made) {
    return meaning_refused(fmt::format("{} over values made inside the collect", name.text),
                           "jq orders the values themselves");
  }
  if (f.element == Flow::Element::Node) {
    note(kOrderNote);
    const std::string keys = order_keys(f.element_tail);
    f.node_stages = " @| sort_by" + keys;
    if (command == "unique") f.node_stages += " @| unique_by" + keys;
    f.value_stages.clear();
  }
  // Names come sorted and distinct already.
  if (command == "min" || command == "max") {
    Flow out = scalar(f, "", false);
    out.scalar = fmt::format("(( {} @| [{}]) ?? \"null\")", element_stream(f), command == "min" ? "1" : "-1");
    return out;
  }
  return f;
}

Parser::Result Parser::parse_stage(Flow f) {
  const JqToken* t = current();
  if (!t) return std::unexpected(JqError::syntax("expected a command, found end", 0));
  switch (t->kind) {
    case TokenKind::LParen:
      // A group of stages: the pipe is associative, so "(A | B) | C" is
      // "A | B | C".
      return in_group(t->offset, [&] { return stages(std::move(f)); });
    case TokenKind::Dot:
      if (f.kind == Flow::Kind::Slice)
        return std::unexpected(
            JqError::unsupported("navigation on a sliced array (iterate the slice with [] first)"));
      if (f.computed) return std::unexpected(JqError::unsupported("navigation after a value-producing command"));
      return parse_path(std::move(f), false);
    case TokenKind::DotDot:
      return std::unexpected(
          JqError::unsupported("recursive descent .. (use Vesko's // in a hand-written query)"));
    case TokenKind::LBracket:
      return std::unexpected(
          JqError::unsupported("array construction inside a pipeline (only supported at the start)"));
    case TokenKind::Var:
      return std::unexpected(JqError::unsupported(fmt::format("the variable ${}", t->text)));
    case TokenKind::Name:
      if (!t->call && is_jq_literal(t->text)) return unsupported(fmt::format("the literal {} as a filter", t->text));
      break;
    case TokenKind::Str:
    case TokenKind::Number: return unsupported(fmt::format("the literal {} as a filter", t->to_string()));
    case TokenKind::Minus: return unsupported("arithmetic (-)");
    case TokenKind::Not: return unsupported("not as a filter (outside select(...))");
    default:
      return std::unexpected(JqError::syntax(fmt::format("expected a command, found {}", t->to_string()), 0));
  }

  if (at_name("length", false)) {
    const JqToken name = *t;
    advance();
    return command(std::move(f), name, "length", std::nullopt);
  }
  if (at_name("keys", false)) {
    if (f.computed || f.kind != Flow::Kind::Values)
      return std::unexpected(JqError::unsupported("keys after a value-producing command"));
    advance();
    raises("keys", "null, a number, a text or a boolean", "answers []");
    // An object's keys in code point order; an array's positions.
    Flow out = elements_of(f);
    out.element = Flow::Element::Name;
    out.node_stages = " @| sort_by((\\*::::type == \"array\" ? :::index : " + as_text(":::name") + "))";
    return out;
  }
  if (at_name("map", true)) {
    if (f.computed || f.kind == Flow::Kind::Array || f.kind == Flow::Kind::Scalar)
      return std::unexpected(JqError::unsupported("map after a value-producing command"));
    advance();
    if (auto e = expect(TokenKind::LParen, "'(' after map"); !e) return std::unexpected(e.error());
    if (!at(TokenKind::Dot)) return std::unexpected(JqError::unsupported("map with a non-path body"));
    raises("map(...)", "null, a number, a text or a boolean", "answers []");
    // [.[] | body]: the body's path from each element, inside one array for each input.
    Flow each;
    each.inputs = f.kind == Flow::Kind::Slice ? (f.range.empty() ? f.tail + "/*[false]" : f.tail + "/*[" + f.range + "]")
                                              : f.tail + "/*";
    auto body = parse_path(std::move(each), false);
    // map(A | B) is [.[] | A | B]: the stages after the path go on from it.
    while (body && body->kind == Flow::Kind::Values && !body->computed && at(TokenKind::Pipe)) {
      advance();
      body = parse_stage(std::move(*body));
    }
    if (!body) return std::unexpected(body.error());
    if (body->kind == Flow::Kind::Slice) return std::unexpected(JqError::unsupported("a slice inside map"));
    if (body->kind != Flow::Kind::Values || body->computed)
      return std::unexpected(JqError::unsupported("a value-producing command inside map (map(A | B) with B not a path)"));
    if (const JqToken* u = current(); u && !at(TokenKind::RParen)) {
      if (auto refused = going_on(*u)) return std::unexpected(*refused);
      if (auto refused = condition_outside_select(*u)) return std::unexpected(*refused);
    }
    if (auto e = expect(TokenKind::RParen, "')' to close map"); !e) return std::unexpected(e.error());
    Flow out;
    out.kind = Flow::Kind::Array;
    out.inputs = f.inputs;
    out.computed = true;
    out.elements = body->inputs;
    out.element_tail = body->tail;
    return out;
  }
  if (at_name("select", true)) {
    if (f.kind == Flow::Kind::Slice)
      return std::unexpected(JqError::unsupported(
          "select on a sliced array (jq tests the whole array; iterate the slice with [] first)"));
    if (f.computed || f.kind != Flow::Kind::Values)
      return std::unexpected(JqError::unsupported("select after a value-producing command"));
    advance();
    if (auto e = expect(TokenKind::LParen, "'(' after select"); !e) return std::unexpected(e.error());
    condition_base_ = f.tail;
    auto condition = parse_or();
    if (!condition) return std::unexpected(condition.error());
    if (const JqToken* t = current(); t && !at(TokenKind::RParen))
      if (auto refused = going_on(*t)) return std::unexpected(*refused);
    if (auto e = expect(TokenKind::RParen, "')' to close select"); !e) return std::unexpected(e.error());
    filter_inputs(f, truth(*condition));
    return f;
  }
  if (auto written = command_name(t->text)) {
    const JqToken name = *t;
    advance();
    auto argument = command_argument(name);
    if (!argument) return std::unexpected(argument.error());
    return command(std::move(f), name, name.text, std::move(*argument));
  }
  return std::unexpected(JqError::unsupported(fmt::format("the {} function", t->text)));
}

std::string at_node(std::string_view path, std::string_view cond);

// Key, index and slice segments after a ".": keys and indices go to the tail,
// "[]" makes the tail's members the inputs. A "?" after a segment keeps only
// the inputs whose value there jq reads without an error: a key needs an
// object or null, an index an array or null, "[]" an array or an object.
Parser::Result Parser::parse_path(Flow f, bool in_condition) {
  if (auto e = expect(TokenKind::Dot, "'.'"); !e) return std::unexpected(e.error());
  enum class Segment { Key, Index };
  struct Hop {
    std::string step;  // as written into the tail
    Segment segment;
    std::string shown;  // as jq writes it, for a note
    bool optional = false;
  };
  // The tail's segments since the inputs last changed. Their tests are
  // written as one condition, each hop's inside the one before it, so that a
  // long path of "?"s stays as long as it is.
  std::vector<Hop> hops;
  // Where the hops start: a path after a pipe goes on below the one before
  // it, and its tests are of the values there (a missing one is null).
  std::string base = f.tail;
  enum class End { None, Members, Slice } end = End::None;
  auto guard = [&hops, &end]() {
    const std::size_t n = hops.size();
    // Whether a hop or any after it tests anything: the tests below it are
    // written inside its brackets, from the first hop down.
    std::vector<bool> tests(n + 1);
    tests[n] = end != End::None;
    for (std::size_t k = n; k-- > 0;) tests[k] = tests[k + 1] || hops[k].optional;
    const bool must_exist = end == End::Members;  // "[]" reads no missing node
    std::string out;
    std::string closing;  // read backwards
    std::size_t k = 0;
    for (; k < n && tests[k]; ++k) {
      if (hops[k].optional) {
        const std::string here =
            hops[k].segment == Segment::Key ? any_type("", {"object", "null"}) : any_type("", {"array", "null"});
        if (!tests[k + 1]) {
          out += here;
          break;
        }
        out += "(" + here + ") && ( ";  // the space: "(/" would open a regular expression
        closing += ')';
      }
      if (!must_exist) out += "!" + paren(hops[k].step) + " || ";
      out += hops[k].step;
      out += '[';
      closing += ']';
    }
    if (k == n) {
      if (end == End::Members) out += any_type("", {"array", "object"});
      if (end == End::Slice) out += any_type("", {"array", "string", "null"});
    }
    out.append(closing.rbegin(), closing.rend());
    return out;
  };
  auto settle = [&]() {
    if (const std::string cond = guard(); !cond.empty())
      filter_inputs(f, base.empty() ? cond : "!" + paren(base) + " || " + at_node(base, cond));
    // A segment without "?" meets what jq cannot index with it.
    for (const Hop& h : hops) {
      if (h.optional) continue;
      if (h.segment == Segment::Key) {
        raises("a key (" + h.shown + ")", "an array, a number, a text or a boolean",
               "reads the member of that name, or null");
      } else {
        raises("an index (" + h.shown + ")", "an object, a number, a text or a boolean",
               "reads the member of that name, or null");
      }
    }
    hops.clear();
    end = End::None;
  };
  auto hop = [&](std::string step, Segment segment, std::string shown) {
    f.tail += step;
    hops.push_back(Hop{std::move(step), segment, std::move(shown)});
  };
  auto optional = [&]() -> std::expected<bool, JqError> {
    if (!at(TokenKind::Question)) return false;
    advance();
    if (in_condition) return std::unexpected(meaning_refused("? inside a condition", "jq then selects nothing").error());
    return true;
  };
  auto iterate = [&](std::string_view below) {
    f.inputs += f.tail;
    f.inputs += below;
    f.tail.clear();
    base.clear();
  };
  bool slice = false;
  bool slice_unguarded = false;  // a slice read with no "?" after it yet
  for (;;) {
    while (!slice) {
      while (at(TokenKind::Dot)) advance();
      const JqToken* t = current();
      if (!t) break;
      if (t->kind == TokenKind::Question) {
        advance();
        if (in_condition) return meaning_refused("? inside a condition", "jq then selects nothing");
        if (!hops.empty()) hops.back().optional = true;
        continue;
      }
      if (t->kind == TokenKind::Str || (t->kind == TokenKind::Name && !t->call)) {
        hop("/" + bare_name(t->text), Segment::Key, shown_key(t->text));
        advance();
      } else if (t->kind == TokenKind::LBracket) {
        advance();
        if (at(TokenKind::RBracket)) {
          advance();
          if (in_condition) {
            return meaning_refused("[] inside a condition", "jq selects the input once for each value it yields");
          }
          // The members of null or a scalar are an error, which "?" drops.
          auto asked = optional();
          if (!asked) return std::unexpected(asked.error());
          if (*asked) end = End::Members;
          if (!*asked) raises(".[]", "null, a number, a text or a boolean", "yields nothing");
          settle();
          iterate("/*");
          continue;
        }
        if (const JqToken* key = current(); key && key->kind == TokenKind::Str) {
          std::string name = bare_name(key->text);
          std::string shown = shown_key(key->text);
          advance();
          if (auto e = expect(TokenKind::RBracket, "']'"); !e) return std::unexpected(e.error());
          hop("/" + name, Segment::Key, std::move(shown));
          continue;
        }
        auto a = parse_index();
        if (!a) return std::unexpected(a.error());
        if (at(TokenKind::RBracket)) {
          advance();
          // An absent index before "]" cannot happen: "[]" was read above.
          hop(**a >= 0 ? fmt::format("/{}", **a) : fmt::format("/*[{}]", **a), Segment::Index,
              fmt::format(".[{}]", **a));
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
        std::string finish_at;
        if (*b) finish_at = fmt::format("{}", **b > 0 ? **b : **b == 0 ? 0 : **b - 1);
        if (in_condition) return unsupported("a slice inside a condition");
        f.kind = Flow::Kind::Slice;
        slice_unguarded = true;
        // A slice that ends at 0 holds nothing; the query has no position 0.
        f.range = *b && **b == 0 ? std::string() : fmt::format("{}..{}", start, finish_at);
        slice = true;
      } else {
        break;
      }
    }
    if (!slice) break;
    // After a slice only "[]" may follow, to iterate it.
    const JqToken* t = current();
    if (t && t->kind == TokenKind::Question) {
      advance();
      end = End::Slice;
      slice_unguarded = false;
      continue;
    }
    if (slice_unguarded) {
      raises("a slice", "an object, a number or a boolean", "answers null");
      slice_unguarded = false;
    }
    if (t && t->kind == TokenKind::LBracket && pos_ + 1 < tokens_.size() &&
        tokens_[pos_ + 1].kind == TokenKind::RBracket) {
      pos_ += 2;
      settle();
      iterate(f.range.empty() ? "/*[false]" : "/*[" + f.range + "]");
      f.kind = Flow::Kind::Values;
      f.range.clear();
      slice = false;
      continue;
    }
    if (t && (t->kind == TokenKind::Dot || t->kind == TokenKind::Str || t->kind == TokenKind::LBracket ||
              (t->kind == TokenKind::Name && !t->call)))
      return std::unexpected(JqError::unsupported("indexing into a slice (iterate it with [] first)"));
    break;
  }
  settle();
  return f;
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
  if (text.find_first_of("eE") != std::string::npos)
    return std::unexpected(JqError::unsupported(fmt::format("the index {} (written with an exponent)", text)));
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size())
    return std::unexpected(JqError::syntax(fmt::format("bad number {}", text), 0));
  // from_chars never yields the one value whose negation overflows: "-" is a token of its own.
  return std::optional<std::int64_t>{negative ? -value : value};
}

// ---- Conditions ----
//
// A path in a condition reads the value there, null where no node is; jq
// orders null, false, true, numbers, texts (byte by byte), arrays and objects,
// and compares a number only with numbers and a text only with texts.

// A condition on the node at a path below the candidate, which holds where
// that node is there and meets it; "" is the candidate itself.
std::string at_node(std::string_view path, std::string_view cond) {
  if (path.empty()) return std::string(cond);
  return fmt::format("{}[{}]", path, cond);
}

// The value at a path is there and neither null nor false.
std::string truthy(std::string_view path) { return at_node(path, "::::type !== \"null\" && !(:: = false)"); }

// jq's answer for two literals, known now.
bool holds(int order, std::string_view op) {
  if (op == "==") return order == 0;
  if (op == "!=") return order != 0;
  if (op == "<") return order < 0;
  if (op == "<=") return order <= 0;
  if (op == ">") return order > 0;
  return order >= 0;
}

std::string Parser::truth(const Expr& e) {
  if (!e.lone) return e.cond;
  switch (e.lone->kind) {
    case Operand::Kind::Path: return truthy(e.lone->text);
    case Operand::Kind::Condition: return e.lone->text;
    default: return "true";  // 0 and "" are true in jq
  }
}

// Chains of "or" and "and" are loops, so their length never deepens the stack;
// only groups recurse, and their depth is bounded.
Parser::ExprResult Parser::parse_or() {
  auto first = parse_and();
  if (!first || !at(TokenKind::Or)) return first;
  std::string text = truth(*first);
  while (at(TokenKind::Or)) {
    advance();
    auto right = parse_and();
    if (!right) return right;
    text += " || ";
    text += truth(*right);
  }
  return Expr{std::move(text), std::nullopt};
}

Parser::ExprResult Parser::parse_and() {
  auto first = parse_comparison();
  if (!first || !at(TokenKind::And)) return first;
  std::string text = truth(*first);
  while (at(TokenKind::And)) {
    advance();
    auto right = parse_comparison();
    if (!right) return right;
    text += " && ";
    text += truth(*right);
  }
  return Expr{std::move(text), std::nullopt};
}

Parser::ExprResult Parser::parse_comparison() {
  auto left = parse_operand();
  if (!left) return std::unexpected(left.error());
  if (!at(TokenKind::Op)) return Expr{{}, std::move(*left)};
  std::string op = current()->text;
  advance();
  auto right = parse_operand();
  if (!right) return std::unexpected(right.error());
  Operand l = std::move(*left);
  Operand r = std::move(*right);
  using K = Operand::Kind;
  if (l.kind == K::Condition || r.kind == K::Condition) {
    return meaning_refused("a comparison with a condition", "jq compares it as a boolean");
  }
  auto known = [](bool holds) { return Expr{holds ? "true" : "false", std::nullopt}; };
  if (l.kind != K::Path && r.kind != K::Path) {
    // Numbers come before texts; each compares within its kind.
    int order = 0;
    if (l.kind != r.kind) {
      order = l.kind == K::Number ? -1 : 1;
    } else if (l.kind == K::Number) {
      double a = 0, b = 0;
      std::from_chars(l.text.data(), l.text.data() + l.text.size(), a);
      std::from_chars(r.text.data(), r.text.data() + r.text.size(), b);
      order = a < b ? -1 : a > b ? 1 : 0;
    } else {
      order = l.text < r.text ? -1 : l.text > r.text ? 1 : 0;
    }
    return known(holds(order, op));
  }
  if (l.kind == K::Path && r.kind == K::Path) {
    return meaning_refused("a comparison of two paths", "jq compares values of every type, arrays and objects "
                                                       "element by element");
  }
  if (l.kind != K::Path) {
    std::swap(l, r);
    op = std::string(mirrored_comparison(op));
  }
  // Each condition is on the node at the path; a missing node is null, below
  // every literal.
  const std::string& x = l.text;
  std::string equal;
  std::string less;     // the types below the literal's, and the same type ordered lower
  std::string greater;  // the same type ordered higher, and the types above
  if (r.kind == K::Number) {
    const std::string& n = r.text;
    equal = "::::type == \"number\" && :: = " + n;
    less = any_type("", {"null", "boolean"}) + " || ::::type == \"number\" && :: < " + n;
    greater = "::::type == \"number\" && :: > " + n + " || " + any_type("", {"string", "array", "object"});
  } else {
    auto text = literal(r.text);
    if (!text) return std::unexpected(text.error());
    // A prefix keeps both sides texts: "10" and "9" compare byte by byte.
    const std::string mine = as_text("::");
    const std::string theirs = double_quoted("x" + r.text);
    equal = "::::type == \"string\" && :: == " + *text;
    less = any_type("", {"null", "boolean", "number"}) + " || ::::type == \"string\" && " + mine + " < " + theirs;
    greater = "::::type == \"string\" && " + mine + " > " + theirs + " || " + any_type("", {"array", "object"});
  }
  const std::string missing = x.empty() ? std::string() : "!" + paren(x) + " || ";
  auto below = [&](const std::string& cond) { return paren(missing + at_node(x, cond)); };
  std::string cond;
  if (op == "==") cond = at_node(x, equal);
  else if (op == "!=") cond = "!" + paren(at_node(x, equal));
  else if (op == "<") cond = below(less);
  else if (op == ">") cond = at_node(x, greater);
  else if (op == "<=") cond = below(less + " || " + equal);
  else cond = at_node(x, greater + " || " + equal);
  // An "||" inside keeps its place among the "&&" around it.
  if (x.empty() && cond.find(" || ") != std::string::npos && !cond.starts_with('(')) cond = paren(cond);
  return Expr{std::move(cond), std::nullopt};
}

std::expected<Parser::Operand, JqError> Parser::parse_operand() {
  const JqToken* t = current();
  if (!t) return std::unexpected(JqError::syntax("expected a condition, found end", 0));
  switch (t->kind) {
    case TokenKind::Dot: {
      Flow here;
      here.tail = condition_base_;
      auto path = parse_path(std::move(here), true);
      if (!path) return std::unexpected(path.error());
      if (path->kind == Flow::Kind::Slice) return std::unexpected(JqError::unsupported("a slice inside a condition"));
      if (at(TokenKind::Pipe)) {
        // ".name | startswith(...)": the test reads the value on the left,
        // and so would whatever followed it before the group closes.
        advance();
        auto test = text_test(path->tail);
        if (test && (at(TokenKind::And) || at(TokenKind::Or) || at(TokenKind::Op))) {
          return meaning_refused("a condition after '|' inside select without parentheses",
                                 "jq reads it against the value on the left of '|'");
        }
        return test;
      }
      return Operand{Operand::Kind::Path, path->tail};
    }
    case TokenKind::LParen: {
      auto inner = in_group(t->offset, [&] { return parse_or(); });
      if (!inner) return std::unexpected(inner.error());
      // "(.a)" and "(1)" stand for what they hold; only a condition keeps the group.
      if (inner->lone) return std::move(*inner->lone);
      return Operand{Operand::Kind::Condition, paren(inner->cond)};
    }
    case TokenKind::Minus: {
      advance();
      auto number = next_token();
      if (number && number->kind != TokenKind::Number && number->kind != TokenKind::RParen) {
        // "-.a", "-(...)": jq negates what follows
        return unsupported("arithmetic (-)");
      }
      if (!number || number->kind != TokenKind::Number)
        return std::unexpected(JqError::syntax("expected a number after '-'", 0));
      return Operand{Operand::Kind::Number, "-" + plain_number(number->text)};
    }
    // Operands that jq reads and no condition here translates.
    case TokenKind::DotDot: return unsupported("recursive descent .. (use Vesko's // in a hand-written query)");
    case TokenKind::Var: return unsupported(fmt::format("the variable ${}", t->text));
    case TokenKind::LBracket: return unsupported("array construction inside a condition");
    // "select(not)": the input itself is false or null
    case TokenKind::Not: return text_test(condition_base_);
    case TokenKind::Number: {
      Operand operand{Operand::Kind::Number, plain_number(t->text)};
      advance();
      return operand;
    }
    case TokenKind::Str: {
      Operand operand{Operand::Kind::String, t->text};
      advance();
      return operand;
    }
    case TokenKind::Name: {
      if (!t->call && is_jq_literal(t->text))
        return unsupported(fmt::format("the literal {} in a condition", t->text));
      if (t->call && t->text != "has") return text_test(condition_base_);
      if (!t->call) return unsupported(fmt::format("the {} function in a condition", t->text));
      advance();
      if (auto e = expect(TokenKind::LParen, "'(' after has"); !e) return std::unexpected(e.error());
      auto key = next_token();
      if (!key || key->kind != TokenKind::Str)
        return std::unexpected(JqError::unsupported("has with a non-literal key"));
      if (auto e = expect(TokenKind::RParen, "')' to close has"); !e) return std::unexpected(e.error());
      raises("has(...)", "an array, a number, a text or a boolean", "tests whether it holds a member of that name");
      return Operand{Operand::Kind::Condition, condition_base_ + "/" + bare_name(key->text)};
    }
    default:
      return std::unexpected(JqError::syntax(fmt::format("expected a condition, found {}", t->to_string()), 0));
  }
}

// A regular expression of jq (Oniguruma's) as a query regex literal, where
// both engines read it alike: plain characters, classes, groups, anchors,
// quantifiers and the common escapes. Named escapes that differ (\h is a
// hex digit to jq), inline options and look-arounds are refused, and so is a
// "/", which would end the literal.
std::expected<std::string, JqError> query_regex(std::string_view pattern) {
  static constexpr std::string_view kEscapes = "dDwWsSbBntr.\\^$|?*+()[]{}-";
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '/') return meaning_refused("test(...) with a '/' in its pattern", "the query's pattern would end there");
    if (c == '(' && i + 1 < pattern.size() && pattern[i + 1] == '?' &&
        !(i + 2 < pattern.size() && pattern[i + 2] == ':')) {
      return meaning_refused("test(...) with a group of options or a look-around",
                             "jq's regular expressions read some of them otherwise");
    }
    if (c == '\\') {
      if (i + 1 == pattern.size() || kEscapes.find(pattern[i + 1]) == std::string_view::npos) {
        return meaning_refused("test(...) with the escape \\" + std::string(pattern.substr(i + 1, 1)),
                               "jq's regular expressions read it otherwise");
      }
      ++i;
    }
  }
  if (pattern.empty()) return std::string("(/^/)");
  return "(/" + std::string(pattern) + "/)";
}

// One of jq's text tests over the value at `path` below the candidate, with
// literal arguments: startswith, endswith, test (a regular expression both
// engines read alike) and index (a substring of a text, or a member of an
// array equal to the text).
std::expected<Parser::Operand, JqError> Parser::text_test(const std::string& path) {
  const JqToken* t = current();
  if (!t) return std::unexpected(JqError::syntax("expected a condition, found end", 0));
  if (t->kind == TokenKind::Not) {
    advance();
    return Operand{Operand::Kind::Condition, "!" + paren(truthy(path))};
  }
  // What jq reads after '|' inside select and no text test here is: named,
  // never a syntax error.
  const char* what = nullptr;
  switch (t->kind) {
    case TokenKind::Dot:
    case TokenKind::DotDot: what = "a path"; break;
    case TokenKind::LBracket: what = "array construction"; break;
    case TokenKind::LParen: what = "a group"; break;
    case TokenKind::Number:
    case TokenKind::Str: what = "a literal"; break;
    case TokenKind::Minus: what = "arithmetic (-)"; break;
    case TokenKind::Var: what = "a variable"; break;
    default: break;
  }
  if (what) return std::unexpected(JqError::unsupported(fmt::format("{} after '|' inside select(...)", what)));
  if (t->kind != TokenKind::Name) {
    return std::unexpected(JqError::syntax(fmt::format("expected a condition, found {}", t->to_string()), t->offset));
  }
  const std::string name = t->text;
  const bool known = t->call && (name == "startswith" || name == "endswith" || name == "test" || name == "index");
  if (!known) return std::unexpected(JqError::unsupported(fmt::format("the {} function in a condition", name)));
  advance();
  if (auto e = expect(TokenKind::LParen, "'(' after " + name); !e) return std::unexpected(e.error());
  auto argument = next_token();
  if (!argument || argument->kind != TokenKind::Str)
    return std::unexpected(JqError::unsupported(fmt::format("{} with a non-literal argument", name)));
  if (auto e = expect(TokenKind::RParen, "')' to close " + name); !e) return std::unexpected(e.error());
  const std::string& s = argument->text;
  std::string cond;
  if (name == "test") {
    auto pattern = query_regex(s);
    if (!pattern) return std::unexpected(pattern.error());
    cond = "::::type == \"string\" && :: == " + *pattern;
  } else {
    auto text = literal(s);
    if (!text) return std::unexpected(text.error());
    if (name == "startswith") {
      cond = "::::type == \"string\" && :: == " + *text + "*";
    } else if (name == "endswith") {
      cond = "::::type == \"string\" && :: == *" + *text;
    } else {
      if (s.empty()) return meaning_refused("index(\"\")", "jq gives no value for it, not even null");
      cond = "::::type == \"string\" && :: *= " + *text +
             " || ::::type == \"array\" && /*[::::type == \"string\" && :: == " + *text + "]";
    }
  }
  if (name == "index") {
    raises("index(...)", "a number, a boolean or an object", "takes the condition as false");
  } else {
    raises(name + "(...)", "a value that is no text", "takes the condition as false");
  }
  return Operand{Operand::Kind::Condition, paren(at_node(path, cond))};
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
      case '|':
        if (at(i + 1) == '=') return unsupported("the update-assignment |=");
        push(TokenKind::Pipe, 1);
        continue;
      case '#':
        // A comment runs to the end of its line.
        while (i < n && chars[i] != '\n') ++i;
        continue;
      case '/':
        if (at(i + 1) == '/') {
          if (at(i + 2) == '=') return unsupported("the update-assignment //=");
          return unsupported("the alternative operator //");
        }
        [[fallthrough]];
      case '+':
      case '*':
      case '%':
        if (at(i + 1) == '=') return unsupported(fmt::format("the update-assignment {}=", utf8::encode(c)));
        return unsupported(fmt::format("arithmetic ({})", utf8::encode(c)));
      case '@': return unsupported("format strings (@...)");
      case ';': return unsupported("functions of several arguments (';')");
      case '.':
        if (is_ascii_digit(at(i + 1))) break;  // ".5", a number as jq reads it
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
    if (is_ascii_digit(c) || c == '.') {
      // jq's numbers: "7", "1.5", "1.", ".5", each with an optional exponent
      std::size_t k = i;
      while (k < n && is_ascii_digit(chars[k])) ++k;
      if (at(k) == '.') {
        ++k;
        while (k < n && is_ascii_digit(chars[k])) ++k;
      }
      if (at(k) == 'e' || at(k) == 'E') {
        std::size_t e = k + 1;
        if (at(e) == '+' || at(e) == '-') ++e;
        if (is_ascii_digit(at(e))) {
          k = e;
          while (k < n && is_ascii_digit(chars[k])) ++k;
        }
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
      // Right after a "." a keyword is a field's name (".if", ".label").
      const bool field = !tokens.empty() && tokens.back().kind == TokenKind::Dot && tokens.back().offset + 1 == start;
      for (std::string_view refused : kRefusedWords)
        if (!field && word.size() <= 7 && word == refused)
          return std::unexpected(JqError::unsupported(fmt::format("the {} construct", word)));
      const bool call = at(k) == '(';
      push(TokenKind::Name, k - i, std::move(word));
      tokens.back().call = call;
    }
  }
  return tokens;
}

std::string bare_name(std::string_view key) {
  bool bare = !key.empty();
  for (std::size_t i = 0; bare && i < key.size();) {
    const char32_t c = utf8::next(key, i);
    bare = is_alphanumeric(c) || c == '-' || c == '.' || c == '_';
  }
  // "..", "_" and "a--b" read as the parent, the served node and an edge step.
  if (bare && lexer::reads_as_step_name(key)) return std::string(key);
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
