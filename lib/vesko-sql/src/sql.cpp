#include "vesko-sql/src/sql.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "lexer/lexer.hpp"
#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"

namespace vesko::sql {

std::string SqlError::to_string() const {
  return (kind == SqlErrorKind::Syntax ? "SQL syntax error: " : "unsupported SQL construct: ") + message;
}

namespace {

std::unexpected<SqlError> syntax(std::string message) {
  return std::unexpected(SqlError{SqlErrorKind::Syntax, std::move(message)});
}

std::unexpected<SqlError> unsupported(std::string message) {
  return std::unexpected(SqlError{SqlErrorKind::Unsupported, std::move(message)});
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Equal ignoring ASCII letter case; other bytes must match exactly.
bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

bool is_symbol(char c) {
  switch (c) {
    case '(': case ')': case ',': case '.': case '*': case '=': case '<': case '>': case ';': case '-':
      return true;
    default:
      return false;
  }
}

// Start of the UTF-8 sequence that ends at byte `end` (exclusive).
std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  const std::size_t floor = end >= 4 ? end - 4 : 0;
  while (i > floor && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

// ---- tokens ----

std::string debug_form(const SqlToken& token) {
  std::string out;
  switch (token.kind) {
    case SqlToken::Kind::Word: out = "Word("; break;
    case SqlToken::Kind::Str: out = "Str("; break;
    case SqlToken::Kind::Num: out = "Num("; break;
    case SqlToken::Kind::Sym:
      out = "Sym('";
      out += token.sym;
      out += "')";
      return out;
    case SqlToken::Kind::Op2: out = "Op2("; break;
  }
  debug_quote_to(out, token.text);
  out += ')';
  return out;
}

std::string debug_form(const SqlToken* token) {
  if (token == nullptr) return "None";
  return "Some(" + debug_form(*token) + ")";
}

std::string_view clean(std::string_view source) {
  std::size_t begin = 0;
  while (begin < source.size()) {
    std::size_t next = begin;
    if (!lexer::is_whitespace(utf8::next(source, next))) break;
    begin = next;
  }
  std::size_t end = source.size();
  while (end > begin) {
    const std::size_t start = previous_start(source, end);
    std::size_t at = start;
    const char32_t c = utf8::next(source, at);
    if (at != end || !lexer::is_whitespace(c)) break;
    end = start;
  }
  while (end > begin && source[end - 1] == ';') --end;
  return source.substr(begin, end - begin);
}

std::expected<SqlTokens, SqlError> tokenize(std::string_view s) {
  SqlTokens out;
  // Most tokens are at least two bytes apart once blanks are counted.
  out.tokens.reserve(s.size() / 2 + 1);
  auto push = [&](SqlToken::Kind kind, std::string_view text, char sym = 0) {
    out.tokens.push_back(SqlToken{kind, sym, text});
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const char32_t c = utf8::next(s, i);
    if (lexer::is_whitespace(c)) continue;
    if (c == '\'') {
      // Doubled quotes stand for one; only then does the literal need its own copy.
      bool doubled = false;
      std::size_t j = i;
      for (;;) {
        const std::size_t q = s.find('\'', j);
        if (q == std::string_view::npos) return syntax("unterminated string");
        if (q + 1 < s.size() && s[q + 1] == '\'') {
          doubled = true;
          j = q + 2;
          continue;
        }
        j = q;
        break;
      }
      std::string_view body = s.substr(i, j - i);
      if (doubled) {
        std::string& text = out.owned.emplace_back();
        text.reserve(body.size());
        for (std::size_t k = 0; k < body.size(); ++k) {
          text += body[k];
          if (body[k] == '\'') ++k;
        }
        body = text;
      }
      push(SqlToken::Kind::Str, body);
      i = j + 1;
      continue;
    }
    if (is_ascii_digit(c)) {
      bool dot = false;
      while (i < s.size() && (is_ascii_digit(static_cast<unsigned char>(s[i])) || (s[i] == '.' && !dot))) {
        if (s[i] == '.') dot = true;
        ++i;
      }
      push(SqlToken::Kind::Num, s.substr(start, i - start));
      continue;
    }
    if (c == '_' || lexer::is_letter(c)) {
      while (i < s.size()) {
        std::size_t next = i;
        const char32_t d = utf8::next(s, next);
        if (d != '_' && !lexer::is_alphanumeric(d)) break;
        i = next;
      }
      push(SqlToken::Kind::Word, s.substr(start, i - start));
      continue;
    }
    if (c == '"' || c == '`') {
      const std::size_t close = s.find(static_cast<char>(c), i);
      if (close == std::string_view::npos) return syntax("unterminated quoted identifier");
      push(SqlToken::Kind::Word, s.substr(i, close - i));
      out.tokens.back().quoted = true;
      i = close + 1;
      continue;
    }
    const char next = i < s.size() ? s[i] : '\0';
    if ((c == '!' && next == '=') || (c == '<' && (next == '=' || next == '>')) || (c == '>' && next == '=')) {
      push(SqlToken::Kind::Op2, s.substr(start, 2));
      ++i;
      continue;
    }
    if (c < 0x80 && is_symbol(static_cast<char>(c))) {
      push(SqlToken::Kind::Sym, {}, static_cast<char>(c));
      continue;
    }
    // The character itself, unless it would not show (a control character
    // or the like): then its escaped form, so no message carries it raw.
    if (is_printable(c)) return syntax("unexpected character '" + utf8::encode(c) + "'");
    return syntax("unexpected character " + debug_quote_char(c));
  }
  return out;
}

// ---- parser ----

namespace {

std::optional<AggregateKind> aggregate_kind(std::string_view word) {
  if (equal_ascii_nocase(word, "COUNT")) return AggregateKind::CountStar;
  if (equal_ascii_nocase(word, "SUM")) return AggregateKind::Sum;
  if (equal_ascii_nocase(word, "AVG")) return AggregateKind::Avg;
  if (equal_ascii_nocase(word, "MIN")) return AggregateKind::Min;
  if (equal_ascii_nocase(word, "MAX")) return AggregateKind::Max;
  return std::nullopt;
}

bool is_word(const SqlToken* t, std::string_view keyword) {
  return t != nullptr && t->kind == SqlToken::Kind::Word && equal_ascii_nocase(t->text, keyword);
}

bool is_word_among(const SqlToken* t, std::initializer_list<std::string_view> keywords) {
  if (t == nullptr || t->kind != SqlToken::Kind::Word) return false;
  for (std::string_view k : keywords)
    if (equal_ascii_nocase(t->text, k)) return true;
  return false;
}

bool is_sym(const SqlToken* t, char c) { return t != nullptr && t->kind == SqlToken::Kind::Sym && t->sym == c; }

// Whether a LIMIT count is one the query's range can hold: digits only, and
// no larger than a signed 64-bit integer.
bool is_limit_count(std::string_view text) {
  for (char ch : text)
    if (ch < '0' || ch > '9') return false;
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && ptr == text.data() + text.size();
}

class SqlParser {
 public:
  explicit SqlParser(const std::vector<SqlToken>& tokens) : tokens_(tokens) {}

  std::expected<SqlSelect, SqlError> parse() {
    SqlSelect st;
    // Each condition node spends at least one token, each leaf at least
    // three; sized once, the arrays never move their contents.
    st.nodes.reserve(tokens_.size());
    st.leaves.reserve(tokens_.size() / 3 + 1);
    if (!is_word(cur(), "SELECT")) return unsupported("only SELECT statements translate");
    ++pos_;
    st.distinct = eat_keyword("DISTINCT");

    for (;;) {
      SelectItem item;
      const SqlToken* t = cur();
      if (is_sym(t, '*')) {
        ++pos_;
        item.kind = SelectItem::Kind::AllColumns;
      } else if (t != nullptr && t->kind == SqlToken::Kind::Word) {
        const auto kind = aggregate_kind(t->text);
        if (kind && is_sym(peek(1), '(')) {
          ++pos_;
          auto agg = parse_aggregate(*kind);
          if (!agg) return std::unexpected(agg.error());
          item.kind = SelectItem::Kind::Aggregate;
          item.aggregate = std::move(*agg);
        } else {
          auto col = parse_column();
          if (!col) return std::unexpected(col.error());
          item.kind = SelectItem::Kind::Column;
          item.column = *col;
        }
        if (eat_keyword("AS")) {
          auto alias = parse_identifier();
          if (!alias) return std::unexpected(alias.error());
          item.alias = *alias;
        }
      } else {
        return syntax("expected a select item");
      }
      st.items.push_back(std::move(item));
      if (is_sym(cur(), ',')) {
        ++pos_;
        continue;
      }
      if (eat_keyword("FROM")) break;
      return syntax("expected FROM");
    }

    auto from = parse_identifier();
    if (!from) return std::unexpected(from.error());
    st.from = *from;
    st.from_quoted = last_quoted_;
    if (eat_keyword("AS")) {
      auto alias = parse_identifier();
      if (!alias) return std::unexpected(alias.error());
      st.from_alias = *alias;
    } else if (const SqlToken* t = cur(); t != nullptr && t->kind == SqlToken::Kind::Word &&
                                          !is_word_among(t, {"ON", "JOIN", "LEFT", "FULL", "INNER", "RIGHT",
                                                             "CROSS", "OUTER", "WHERE", "GROUP", "ORDER",
                                                             "LIMIT", "UNION", "HAVING"})) {
      st.from_alias = t->text;
      ++pos_;
    }

    if (is_word_among(cur(), {"LEFT", "RIGHT", "FULL"}))
      return unsupported("an outer JOIN (Vesko's '<=>' correlation is inner/existential)");
    if (is_word(cur(), "CROSS")) return unsupported("CROSS JOIN");
    bool joined = false;
    if (eat_keyword("INNER")) {
      if (auto ok = expect_keyword("JOIN"); !ok) return std::unexpected(ok.error());
      joined = true;
    } else if (eat_keyword("JOIN")) {
      joined = true;
    }
    if (joined) {
      SqlJoin join;
      auto table = parse_identifier();
      if (!table) return std::unexpected(table.error());
      join.table = *table;
      join.table_quoted = last_quoted_;
      if (eat_keyword("AS")) {
        auto alias = parse_identifier();
        if (!alias) return std::unexpected(alias.error());
        join.alias = *alias;
      } else if (const SqlToken* t = cur(); t != nullptr && t->kind == SqlToken::Kind::Word && !is_word(t, "ON")) {
        join.alias = t->text;
        ++pos_;
      }
      if (auto ok = expect_keyword("ON"); !ok) return std::unexpected(ok.error());
      auto left = parse_column();
      if (!left) return std::unexpected(left.error());
      if (!is_sym(cur(), '=')) return unsupported("non-equi JOIN");
      ++pos_;
      auto right = parse_column();
      if (!right) return std::unexpected(right.error());
      join.on_left = *left;
      join.on_right = *right;
      if (is_word_among(cur(), {"INNER", "RIGHT", "CROSS", "JOIN", "LEFT", "FULL"}))
        return unsupported("more than one JOIN (chain resolutions with '-->' instead)");
      st.join = join;
    }

    if (eat_keyword("WHERE")) {
      auto root = parse_or(st);
      if (!root) return std::unexpected(root.error());
      st.where = *root;
    }
    if (eat_keyword("GROUP")) {
      if (auto ok = expect_keyword("BY"); !ok) return std::unexpected(ok.error());
      auto col = parse_column();
      if (!col) return std::unexpected(col.error());
      st.group_by = *col;
    }
    if (eat_keyword("HAVING")) {
      auto root = parse_or(st);
      if (!root) return std::unexpected(root.error());
      st.having = *root;
    }
    if (eat_keyword("ORDER")) {
      if (auto ok = expect_keyword("BY"); !ok) return std::unexpected(ok.error());
      auto col = parse_column();
      if (!col) return std::unexpected(col.error());
      SqlOrderBy order{*col, false};
      if (!eat_keyword("ASC") && eat_keyword("DESC")) order.descending = true;
      st.order_by = order;
    }
    if (eat_keyword("LIMIT")) {
      const SqlToken* t = cur();
      // A fraction or a count past 64 bits would write a range the query
      // language refuses; both are as wrong here as a missing number.
      if (t == nullptr || t->kind != SqlToken::Kind::Num || !is_limit_count(t->text))
        return syntax("LIMIT takes a number");
      st.limit = t->text;
      ++pos_;
    }
    if (const SqlToken* t = cur()) return unsupported("trailing SQL after the query (" + debug_form(*t) + ")");
    return st;
  }

 private:
  const SqlToken* cur() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
  const SqlToken* peek(std::size_t ahead) const {
    return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
  }

  bool eat_keyword(std::string_view keyword) {
    if (!is_word(cur(), keyword)) return false;
    ++pos_;
    return true;
  }

  std::expected<void, SqlError> expect_keyword(std::string_view keyword) {
    if (eat_keyword(keyword)) return {};
    return syntax("expected " + std::string(keyword));
  }

  std::expected<std::string_view, SqlError> parse_identifier() {
    const SqlToken* t = cur();
    if (t == nullptr || t->kind != SqlToken::Kind::Word)
      return syntax("expected an identifier, found " + debug_form(t));
    ++pos_;
    last_quoted_ = t->quoted;
    return t->text;
  }

  std::expected<SqlColumn, SqlError> parse_column() {
    auto first = parse_identifier();
    if (!first) return std::unexpected(first.error());
    if (!is_sym(cur(), '.')) return SqlColumn{*first, std::nullopt, last_quoted_};
    ++pos_;
    auto second = parse_identifier();
    if (!second) return std::unexpected(second.error());
    return SqlColumn{*second, *first, last_quoted_};
  }

  // The cursor stands on the '(' after the function name.
  std::expected<SqlAggregate, SqlError> parse_aggregate(AggregateKind kind) {
    ++pos_;
    SqlAggregate agg{kind, std::nullopt};
    if (is_sym(cur(), '*')) {
      ++pos_;
    } else {
      auto col = parse_column();
      if (!col) return std::unexpected(col.error());
      agg.argument = *col;
      if (kind == AggregateKind::CountStar) agg.kind = AggregateKind::Count;
    }
    if (!is_sym(cur(), ')')) return syntax("expected ')' after aggregate");
    ++pos_;
    return agg;
  }

  std::expected<std::string_view, SqlError> parse_operator() {
    const SqlToken* t = cur();
    if (t != nullptr && t->kind == SqlToken::Kind::Sym && (t->sym == '<' || t->sym == '=' || t->sym == '>')) {
      ++pos_;
      return t->sym == '<' ? "<" : t->sym == '=' ? "=" : ">";
    }
    if (t != nullptr && t->kind == SqlToken::Kind::Op2) {
      ++pos_;
      if (t->text == "<>" || t->text == "!=") return "!=";
      return t->text;
    }
    return syntax("expected an operator, found " + debug_form(t));
  }

  std::expected<SqlValue, SqlError> parse_value() {
    const SqlToken* t = cur();
    SqlValue v;
    if (t != nullptr && t->kind == SqlToken::Kind::Word) {
      if (equal_ascii_nocase(t->text, "NULL")) {
        ++pos_;
        v.kind = SqlValue::Kind::Null;
        return v;
      }
      auto col = parse_column();
      if (!col) return std::unexpected(col.error());
      v.kind = SqlValue::Kind::Column;
      v.column = *col;
      return v;
    }
    if (t != nullptr && (t->kind == SqlToken::Kind::Str || t->kind == SqlToken::Kind::Num)) {
      ++pos_;
      v.kind = t->kind == SqlToken::Kind::Str ? SqlValue::Kind::Str : SqlValue::Kind::Num;
      v.text = t->text;
      return v;
    }
    if (is_sym(t, '-')) {
      ++pos_;
      const SqlToken* n = cur();
      if (n == nullptr || n->kind != SqlToken::Kind::Num) return syntax("expected a number after '-'");
      ++pos_;
      v.kind = SqlValue::Kind::Num;
      v.negative = true;
      v.text = n->text;
      return v;
    }
    return syntax("expected a value, found " + debug_form(t));
  }

  // One leaf condition: an aggregate comparison, or a column with LIKE, IN,
  // IS [NOT] NULL or a comparison operator.
  std::expected<std::uint32_t, SqlError> parse_leaf(SqlSelect& st) {
    SqlLeaf leaf;
    PredicateKind kind;
    const SqlToken* t = cur();
    std::optional<AggregateKind> agg_kind;
    if (t != nullptr && t->kind == SqlToken::Kind::Word) agg_kind = aggregate_kind(t->text);
    if (agg_kind && is_sym(peek(1), '(')) {
      ++pos_;
      auto agg = parse_aggregate(*agg_kind);
      if (!agg) return std::unexpected(agg.error());
      auto op = parse_operator();
      if (!op) return std::unexpected(op.error());
      auto value = parse_value();
      if (!value) return std::unexpected(value.error());
      kind = PredicateKind::AggregateCompare;
      leaf.aggregate = *agg;
      leaf.op = *op;
      leaf.value = *value;
    } else {
      auto col = parse_column();
      if (!col) return std::unexpected(col.error());
      leaf.column = *col;
      if (eat_keyword("LIKE")) {
        const SqlToken* p = cur();
        if (p == nullptr || p->kind != SqlToken::Kind::Str) return syntax("LIKE takes a string pattern");
        ++pos_;
        kind = PredicateKind::Like;
        leaf.pattern = p->text;
      } else if (eat_keyword("IN")) {
        if (!is_sym(cur(), '(')) return syntax("IN takes a parenthesized list");
        ++pos_;
        for (;;) {
          auto value = parse_value();
          if (!value) return std::unexpected(value.error());
          leaf.values.push_back(*value);
          if (is_sym(cur(), ',')) {
            ++pos_;
            continue;
          }
          if (is_sym(cur(), ')')) {
            ++pos_;
            break;
          }
          return syntax("expected ')' after IN list");
        }
        kind = PredicateKind::In;
      } else if (eat_keyword("IS")) {
        leaf.is_null = !eat_keyword("NOT");
        if (!eat_keyword("NULL")) return syntax("expected NULL");
        kind = PredicateKind::IsNull;
      } else {
        auto op = parse_operator();
        if (!op) return std::unexpected(op.error());
        auto value = parse_value();
        if (!value) return std::unexpected(value.error());
        kind = PredicateKind::Compare;
        leaf.op = *op;
        leaf.value = *value;
      }
    }
    const auto leaf_index = static_cast<std::uint32_t>(st.leaves.size());
    st.leaves.push_back(std::move(leaf));
    return add_node(st, kind, leaf_index, 0);
  }

  static std::uint32_t add_node(SqlSelect& st, PredicateKind kind, std::uint32_t left, std::uint32_t right) {
    st.nodes.push_back(SqlPredicate{kind, left, right});
    return static_cast<std::uint32_t>(st.nodes.size() - 1);
  }

  // The condition grammar (OR over AND over primaries, both nesting to the
  // left; a primary is a parenthesized condition, NOT and a primary, or a
  // leaf) read with explicit stacks: how deep the text nests decides only
  // their size, never the depth of the call stack.
  std::expected<std::uint32_t, SqlError> parse_or(SqlSelect& st) {
    enum class Pending : std::uint8_t { Paren, Not, And, Or };
    std::vector<Pending> ops;
    std::vector<std::uint32_t> operands;
    auto reduce = [&] {
      const Pending op = ops.back();
      ops.pop_back();
      const std::uint32_t right = operands.back();
      operands.pop_back();
      const std::uint32_t left = operands.back();
      operands.back() = add_node(st, op == Pending::And ? PredicateKind::And : PredicateKind::Or, left, right);
    };
    for (;;) {
      // Openers of a primary.
      for (;;) {
        if (is_sym(cur(), '(')) {
          ++pos_;
          ops.push_back(Pending::Paren);
        } else if (eat_keyword("NOT")) {
          ops.push_back(Pending::Not);
        } else {
          break;
        }
      }
      auto leaf = parse_leaf(st);
      if (!leaf) return std::unexpected(leaf.error());
      operands.push_back(*leaf);
      // A primary is complete: close what it completes.
      for (;;) {
        while (!ops.empty() && ops.back() == Pending::Not) {
          ops.pop_back();
          operands.back() = add_node(st, PredicateKind::Not, operands.back(), 0);
        }
        if (eat_keyword("AND")) {
          while (!ops.empty() && ops.back() == Pending::And) reduce();
          ops.push_back(Pending::And);
          break;
        }
        if (eat_keyword("OR")) {
          while (!ops.empty() && (ops.back() == Pending::And || ops.back() == Pending::Or)) reduce();
          ops.push_back(Pending::Or);
          break;
        }
        while (!ops.empty() && (ops.back() == Pending::And || ops.back() == Pending::Or)) reduce();
        if (ops.empty()) return operands.back();
        // An open parenthesis: its condition ends here and must be closed.
        if (!is_sym(cur(), ')')) return syntax("expected ')'");
        ++pos_;
        ops.pop_back();
      }
    }
  }

  const std::vector<SqlToken>& tokens_;
  std::size_t pos_ = 0;
  bool last_quoted_ = false;  // whether the identifier parse_identifier took was quoted
};

}  // namespace

std::expected<SqlSelect, SqlError> parse(const SqlTokens& tokens) { return SqlParser(tokens.tokens).parse(); }

// ---- translation ----

bool is_register_name(std::string_view text) {
  if (text.empty()) return false;
  std::size_t i = 0;
  const char32_t first = utf8::next(text, i);
  if (first != '_' && !lexer::is_letter(first)) return false;
  while (i < text.size()) {
    const char32_t c = utf8::next(text, i);
    if (c != '_' && !lexer::is_alphanumeric(c)) return false;
  }
  return true;
}

std::string_view aggregate_output_name(AggregateKind kind) {
  switch (kind) {
    case AggregateKind::CountStar:
    case AggregateKind::Count: return "count";
    case AggregateKind::Sum: return "sum";
    case AggregateKind::Avg: return "mean";
    case AggregateKind::Min: return "min";
    case AggregateKind::Max: return "max";
  }
  return "count";
}

namespace {

void escape_regex_to(std::string& out, std::string_view text) {
  static constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$/";
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
}

// "(," opens a hole in a double-quoted text just as "${" does.
void render_string_to(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool opens_hole = c == '(' && i + 1 < text.size() && text[i + 1] == ',';
    if (c == '"' || c == '$' || c == '\\' || c == '`' || opens_hole) out += '\\';
    out += c;
  }
  out += '"';
}

bool name_needs_quotes(std::string_view name) {
  if (name.empty() || name.front() == '.' || name == "and" || name == "or" || name == "not") return true;
  std::size_t i = 0;
  while (i < name.size()) {
    const char32_t c = utf8::next(name, i);
    if (c == '+' || c == '-' || c == '.' || c == '_') continue;
    if (!lexer::is_alphanumeric(c)) return true;
  }
  return false;
}

std::expected<void, SqlError> render_name_to(std::string& out, std::string_view name) {
  if (!name_needs_quotes(name)) {
    out += name;
    return {};
  }
  if (name.find('\'') != std::string_view::npos)
    return unsupported("the identifier " + debug_quote(name) + " (a quote inside a quoted identifier)");
  out += '\'';
  out += name;
  out += '\'';
  return {};
}

// SQL reads an unquoted name in any letter case and a quoted one as written;
// a property is read as it is spelt, so an unquoted name is written in lower
// case, the spelling a case-folding SQL store gives it.
std::string stored_name(std::string_view name, bool quoted) {
  std::string out(name);
  if (!quoted) {
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

enum class Side : std::uint8_t { From, Joined };

struct SqlScope {
  std::string_view from;
  std::optional<std::string_view> from_alias;
  std::optional<std::string_view> joined;
  std::optional<std::string_view> joined_alias;
  bool inside_correlation = false;
};

std::expected<Side, SqlError> resolve_side(const SqlScope& scope, const SqlColumn& column) {
  if (!column.qualifier) {
    if (!scope.joined) return Side::From;
    return unsupported("unqualified column '" + std::string(column.name) + "' in a JOIN (qualify it)");
  }
  const std::string_view q = *column.qualifier;
  if (equal_ascii_nocase(q, scope.from) || (scope.from_alias && equal_ascii_nocase(q, *scope.from_alias)))
    return Side::From;
  if ((scope.joined && equal_ascii_nocase(q, *scope.joined)) ||
      (scope.joined_alias && equal_ascii_nocase(q, *scope.joined_alias)))
    return Side::Joined;
  return syntax("unknown table qualifier '" + std::string(q) + "'");
}

std::expected<void, SqlError> render_column_to(std::string& out, const SqlScope& scope, const SqlColumn& column) {
  std::string name;
  if (auto ok = render_name_to(name, stored_name(column.name, column.quoted)); !ok) return ok;
  if (!scope.joined) {
    out += "::";
  } else {
    auto side = resolve_side(scope, column);
    if (!side) return std::unexpected(side.error());
    if (scope.inside_correlation)
      out += *side == Side::From ? "_::" : "::";
    else
      out += *side == Side::From ? "::" : "$$1::";
  }
  out += name;
  return {};
}

std::expected<void, SqlError> render_value_to(std::string& out, const SqlValue& value, const SqlScope& scope) {
  switch (value.kind) {
    case SqlValue::Kind::Column: return render_column_to(out, scope, value.column);
    case SqlValue::Kind::Str: render_string_to(out, value.text); return {};
    case SqlValue::Kind::Num:
      if (value.negative) out += '-';
      out += value.text;
      return {};
    case SqlValue::Kind::Null: out += "null"; return {};
  }
  return {};
}

constexpr std::string_view kLikeNote = "LIKE: translated to a case-insensitive regex (SQL's default ASCII case folding)";
constexpr std::string_view kJoinNote =
    "JOIN: existential semantics \xE2\x80\x94 one result row per FROM-table row, the joined table bound to its first "
    "witness";
constexpr std::string_view kGroupNote = "GROUP BY: SQL keeps a NULL-key group; Vesko's group drops null keys";
constexpr std::string_view kStarNote = "SELECT *: the result is the row nodes (their locators print)";
constexpr std::string_view kRecordsNote = "the result streams as records (JSONL), not a table";

// A refusal where no query text keeps the statement's meaning.
std::unexpected<SqlError> meaning_refused(std::string_view construct, std::string_view why) {
  return unsupported("cannot translate " + std::string(construct) + " keeping its meaning: " + std::string(why));
}

constexpr std::string_view kNullNeverTrue = "a comparison with NULL is never true in SQL (IS NULL tests for NULL)";

// One leaf condition as query text. SQL's logic has three values: a
// comparison with a NULL field is unknown, and NOT keeps it unknown, where the
// query's comparisons are true or false (a missing property is unequal to
// everything). So a leaf is written as the rows where it is true, or, under
// an odd number of NOTs (`negated`), as the rows where it is false, each
// leaving out the rows with a NULL it reads.
std::expected<void, SqlError> translate_leaf(std::string& out, const SqlSelect& st, const SqlPredicate& node,
                                             const SqlScope& scope, std::vector<std::string>& notes, bool negated) {
  const SqlLeaf& leaf = st.leaves[node.left];
  std::string column;
  if (node.kind != PredicateKind::AggregateCompare) {
    if (auto ok = render_column_to(column, scope, leaf.column); !ok) return ok;
  }
  const auto set = [](std::string& to, const std::string& operand) {
    to += " && ";
    to += operand;
    to += " != null";
  };
  switch (node.kind) {
    case PredicateKind::Compare: {
      if (leaf.value.kind == SqlValue::Kind::Null) {
        return meaning_refused("'" + std::string(leaf.column.name) + " " + std::string(leaf.op) + " NULL'",
                               kNullNeverTrue);
      }
      std::string value;
      if (auto ok = render_value_to(value, leaf.value, scope); !ok) return ok;
      const bool column_value = leaf.value.kind == SqlValue::Kind::Column;
      const std::string_view op = leaf.op;
      if (negated && op != "=" && op != "!=") {
        out += column + " != null";
        if (column_value) set(out, value);
        out += " && !(" + column + " " + std::string(op) + " " + value + ")";
        return {};
      }
      // Under NOT, "=" holds where "!=" would and the other way round.
      const std::string_view written = !negated ? op : op == "=" ? std::string_view("!=") : std::string_view("=");
      out += column + " " + std::string(written) + " " + value;
      if (written == "!=" || column_value) set(out, column);
      if (column_value) set(out, value);
      return {};
    }
    case PredicateKind::AggregateCompare:
      return unsupported("an aggregate in WHERE (SQL puts it in HAVING)");
    case PredicateKind::Like: {
      const std::string_view pattern = leaf.pattern;
      std::string_view inner = pattern;
      while (!inner.empty() && inner.front() == '%') inner.remove_prefix(1);
      while (!inner.empty() && inner.back() == '%') inner.remove_suffix(1);
      if (inner.find_first_of("%_") != std::string_view::npos)
        return unsupported("LIKE pattern '" + excerpt(pattern) +
                           "' (only simple %x%, x%, %x forms translate)");
      notes.emplace_back(kLikeNote);
      const bool starts = !pattern.empty() && pattern.front() == '%';
      const bool ends = !pattern.empty() && pattern.back() == '%';
      if (negated) out += column + " != null && !(";
      out += column;
      out += " == (/(?i)";
      if (!starts) out += '^';
      escape_regex_to(out, inner);
      if (!ends) out += '$';
      out += "/)";
      if (negated) out += ')';
      return {};
    }
    case PredicateKind::IsNull:
      out += column;
      out += leaf.is_null != negated ? " = null" : " != null";
      return {};
    case PredicateKind::In: {
      std::string matches;
      bool null_listed = false;
      for (const SqlValue& v : leaf.values) {
        if (v.kind == SqlValue::Kind::Null) {
          null_listed = true;
          continue;
        }
        if (!matches.empty()) matches += " || ";
        matches += column;
        matches += " = ";
        std::string value;
        if (auto ok = render_value_to(value, v, scope); !ok) return ok;
        matches += value;
        if (v.kind == SqlValue::Kind::Column) set(matches, value);
      }
      if (negated && null_listed) {
        return meaning_refused("NOT over '" + std::string(leaf.column.name) + " IN (…)'",
                               "a NULL in the list makes NOT IN never true in SQL");
      }
      if (matches.empty()) {
        return meaning_refused("'" + std::string(leaf.column.name) + " IN (NULL)'", kNullNeverTrue);
      }
      if (negated) out += column + " != null && !";
      out += '(';
      out += matches;
      out += ')';
      return {};
    }
    case PredicateKind::And:
    case PredicateKind::Or:
    case PredicateKind::Not: break;
  }
  return {};
}

// A WHERE condition as query text. The tree is walked with an explicit stack
// (a long OR chain nests as deep as it is long); leaves are written left to
// right, so notes and the first error come in source order. NOT is carried
// down to the leaves (De Morgan), each leaf written for the value it needs.
std::expected<void, SqlError> translate_condition(std::string& out, const SqlSelect& st, std::uint32_t root,
                                                  const SqlScope& scope, std::vector<std::string>& notes) {
  struct Visit {
    std::uint32_t node;
    std::uint8_t stage;
    bool negated;
  };
  std::vector<Visit> stack;
  stack.push_back({root, 0, false});
  while (!stack.empty()) {
    Visit& v = stack.back();
    const SqlPredicate& node = st.nodes[v.node];
    switch (node.kind) {
      case PredicateKind::And:
      case PredicateKind::Or: {
        const bool is_or = (node.kind == PredicateKind::Or) != v.negated;
        const bool negated = v.negated;
        if (v.stage == 0) {
          if (is_or) out += '(';
          v.stage = 1;
          stack.push_back({node.left, 0, negated});
        } else if (v.stage == 1) {
          // Written "||": the bare word form is retired, and "&&" binds
          // tighter, as AND does in SQL.
          out += is_or ? " || " : " && ";
          v.stage = 2;
          stack.push_back({node.right, 0, negated});
        } else {
          if (is_or) out += ')';
          stack.pop_back();
        }
        break;
      }
      case PredicateKind::Not: {
        const Visit child{node.left, 0, !v.negated};
        stack.pop_back();
        stack.push_back(child);
        break;
      }
      default: {
        auto ok = translate_leaf(out, st, node, scope, notes, v.negated);
        if (!ok) return ok;
        stack.pop_back();
        break;
      }
    }
  }
  return {};
}

bool same_aggregate(const SqlAggregate& a, const SqlAggregate& b) {
  if (a.kind != b.kind) return false;
  if (!a.argument || !b.argument) return !a.argument && !b.argument;
  return equal_ascii_nocase(a.argument->name, b.argument->name);
}

std::expected<void, SqlError> having_literal_to(std::string& out, const SqlValue& value) {
  switch (value.kind) {
    case SqlValue::Kind::Column: return unsupported("HAVING compares against a literal");
    case SqlValue::Kind::Str: render_string_to(out, value.text); return {};
    case SqlValue::Kind::Num:
      if (value.negative) out += '-';
      out += value.text;
      return {};
    case SqlValue::Kind::Null: return meaning_refused("a HAVING comparison with NULL", kNullNeverTrue);
  }
  return {};
}

// A sum, mean, least or greatest of no values is NULL, and no comparison with
// NULL holds in SQL, where the query's != would hold; a count is never NULL.
bool nullable_aggregate(const SqlAggregate& a) {
  return a.kind != AggregateKind::Count && a.kind != AggregateKind::CountStar;
}

struct GroupContext {
  const SqlAggregate* aggregate;
  std::string_view aggregate_register;
  std::string_view group_name;
  std::string_view key_register;
  bool aggregate_aliased = false;  // the register is the select list's alias
};

std::expected<void, SqlError> translate_having(std::string& out, const SqlSelect& st, std::uint32_t root,
                                               const GroupContext& g) {
  const SqlPredicate& node = st.nodes[root];
  if (node.kind == PredicateKind::Compare) {
    const SqlLeaf& leaf = st.leaves[node.left];
    std::string left;
    if (equal_ascii_nocase(leaf.column.name, g.aggregate_register)) {
      left = "$_";
    } else if (equal_ascii_nocase(leaf.column.name, g.group_name)) {
      if (!is_register_name(g.key_register))
        return unsupported("the group key " + debug_quote(g.key_register) + " in HAVING (not a plain register name)");
      left = "$." + std::string(g.key_register);
    } else {
      return unsupported("the HAVING column '" + std::string(leaf.column.name) +
                         "' (name the aggregate or the group key)");
    }
    std::string right;
    if (auto ok = having_literal_to(right, leaf.value); !ok) return ok;
    out += left;
    out += ' ';
    out += leaf.op;
    out += ' ';
    out += right;
    if (left == "$_" && leaf.op == "!=" && nullable_aggregate(*g.aggregate)) out += " && $_ != null";
    return {};
  }
  if (node.kind == PredicateKind::AggregateCompare) {
    const SqlLeaf& leaf = st.leaves[node.left];
    if (!same_aggregate(leaf.aggregate, *g.aggregate))
      return unsupported("HAVING refers to an aggregate not in the select list");
    std::string right;
    if (auto ok = having_literal_to(right, leaf.value); !ok) return ok;
    out += "$_ ";
    out += leaf.op;
    out += ' ';
    out += right;
    if (leaf.op == "!=" && nullable_aggregate(*g.aggregate)) out += " && $_ != null";
    return {};
  }
  return unsupported("HAVING translates for a single comparison");
}

// The aggregate's argument: the COUNT(column) null filter, or the values to
// aggregate.
std::expected<void, SqlError> aggregate_argument_to(std::string& out, const SqlAggregate& agg, const SqlScope& scope,
                                                    std::vector<std::string>& notes) {
  if (!agg.argument) return {};
  std::string a;
  if (auto ok = render_column_to(a, scope, *agg.argument); !ok) return ok;
  if (agg.kind == AggregateKind::Count) {
    notes.push_back("COUNT(" + std::string(agg.argument->name) + "): Vesko count counts all; the [" + a +
                    " != null] filter restores SQL's NULL-skipping");
    out += '[';
    out += a;
    out += " != null]";
  } else if (agg.kind != AggregateKind::CountStar) {
    out += " | ";
    out += a;
  }
  return {};
}

// ORDER BY as stable sorts. SQL (as SQLite orders) puts NULL before every
// value ascending and after them descending, where sort_by puts a null key
// last: a second sort on whether the key is set moves the nulls to the front.
void order_by_to(std::string& out, const std::string& key, bool nullable, bool descending) {
  out += " @| sort_by(";
  out += key;
  out += ')';
  if (nullable) {
    out += " @| sort_by(";
    out += key;
    out += " != null)";
  }
  if (descending) out += " @| reverse";
}

// After grouping, an ORDER BY that names the aggregate's output or the group
// key (by its column or its alias) orders by that output's register: the
// row's node has no property of that meaning.
std::expected<void, SqlError> grouped_tail_to(std::string& out, const SqlSelect& st,
                                              const GroupContext* g = nullptr) {
  if (st.order_by) {
    const std::string_view name = st.order_by->column.name;
    std::optional<std::string_view> output;
    if (g && g->aggregate_aliased && equal_ascii_nocase(name, g->aggregate_register)) output = g->aggregate_register;
    else if (g && (equal_ascii_nocase(name, g->group_name) || equal_ascii_nocase(name, g->key_register))) {
      output = g->key_register;
    }
    if (output && !is_register_name(*output)) {
      return unsupported("ORDER BY the group key " + debug_quote(*output) + " (not a plain register name)");
    }
    std::string key;
    if (output) {
      key = "$." + std::string(*output);
    } else {
      key = "::";
      if (auto ok = render_name_to(key, stored_name(name, st.order_by->column.quoted)); !ok) return ok;
    }
    // A group key is never null (the group drops null keys), nor is a count.
    const bool never_null = output && (*output == g->key_register || g->aggregate->kind == AggregateKind::Count ||
                                       g->aggregate->kind == AggregateKind::CountStar);
    order_by_to(out, key, !never_null, st.order_by->descending);
  }
  if (st.limit) {
    out += " @| [..";
    out += *st.limit;
    out += ']';
  }
  return {};
}

std::expected<void, SqlError> grouping_path(std::string& out, const SqlSelect& st, const SqlScope& scope,
                                            std::vector<std::string>& notes) {
  if (st.distinct) return unsupported("SELECT DISTINCT with GROUP BY");
  const SelectItem* aggregate = nullptr;
  std::size_t aggregates = 0;
  for (const SelectItem& item : st.items) {
    if (item.kind == SelectItem::Kind::Aggregate) {
      ++aggregates;
      aggregate = &item;
    }
  }
  if (aggregates != 1) return unsupported("GROUP BY translates with exactly one aggregate in the select list");
  const SqlColumn& key = *st.group_by;
  std::optional<std::string_view> key_alias;
  for (const SelectItem& item : st.items) {
    if (item.kind == SelectItem::Kind::AllColumns) return unsupported("SELECT * with GROUP BY");
    if (item.kind != SelectItem::Kind::Column) continue;
    if (!equal_ascii_nocase(item.column.name, key.name))
      return unsupported("the non-aggregate column '" + std::string(item.column.name) + "' is not the GROUP BY key");
    key_alias = item.alias;
  }
  notes.emplace_back(kGroupNote);
  if (auto ok = aggregate_argument_to(out, aggregate->aggregate, scope, notes); !ok) return ok;
  out += " @| group(";
  if (key_alias) {
    render_string_to(out, *key_alias);
    out += ", ";
  }
  if (auto ok = render_column_to(out, scope, key); !ok) return ok;
  out += ')';
  const std::string_view output_name = aggregate_output_name(aggregate->aggregate.kind);
  const std::string_view reg = aggregate->alias ? *aggregate->alias : output_name;
  if (!is_register_name(reg))
    return unsupported("the aggregate alias " + debug_quote(reg) + " (not a plain register name)");
  out += " | ";
  out += output_name;
  out += " | .";
  out += reg;
  const GroupContext g{&aggregate->aggregate, reg, key.name, key_alias ? *key_alias : key.name,
                       aggregate->alias.has_value()};
  if (st.having) {
    out += " | [";
    if (auto ok = translate_having(out, st, *st.having, g); !ok) return ok;
    out += ']';
  }
  out += " | %.";
  return grouped_tail_to(out, st, &g);
}

std::expected<void, SqlError> single_aggregate_path(std::string& out, const SqlSelect& st, const SqlScope& scope,
                                                    std::vector<std::string>& notes) {
  if (st.items.size() > 1) return unsupported("mixing aggregates and columns without GROUP BY");
  if (st.distinct) return unsupported("SELECT DISTINCT with an aggregate");
  const SqlAggregate& agg = st.items.front().aggregate;
  if (auto ok = aggregate_argument_to(out, agg, scope, notes); !ok) return ok;
  out += " @| ";
  out += aggregate_output_name(agg.kind);
  return grouped_tail_to(out, st);
}

std::expected<void, SqlError> plain_path(std::string& out, const SqlSelect& st, const SqlScope& scope,
                                         std::vector<std::string>& notes) {
  if (st.order_by) {
    std::string key;
    if (auto ok = render_column_to(key, scope, st.order_by->column); !ok) return ok;
    order_by_to(out, key, true, st.order_by->descending);
  }
  if (st.distinct) {
    if (st.items.size() > 1) return unsupported("SELECT DISTINCT translates for a single column");
    const SelectItem& item = st.items.front();
    if (item.kind == SelectItem::Kind::AllColumns) return unsupported("SELECT DISTINCT *");
    out += " | ";
    if (auto ok = render_column_to(out, scope, item.column); !ok) return ok;
    out += " @| unique";
    if (st.limit) {
      out += " @| [..";
      out += *st.limit;
      out += ']';
    }
    return {};
  }
  if (st.limit) {
    out += " @| [..";
    out += *st.limit;
    out += ']';
  }
  if (st.items.size() == 1 && st.items.front().kind == SelectItem::Kind::AllColumns) {
    notes.emplace_back(kStarNote);
    return {};
  }
  out += " | %(";
  bool first = true;
  std::string rendered;
  for (const SelectItem& item : st.items) {
    if (item.kind == SelectItem::Kind::AllColumns) return unsupported("mixing * with named columns");
    if (!first) out += "; ";
    first = false;
    rendered.clear();
    if (auto ok = render_column_to(rendered, scope, item.column); !ok) return ok;
    if (item.alias) {
      render_string_to(out, *item.alias);
      out += " = ";
    } else if (rendered.size() > 2 && rendered[0] == '$' && rendered[1] == '$' && is_ascii_digit(rendered[2])) {
      std::string field(item.column.qualifier.value_or(std::string_view{}));
      field += '.';
      field += item.column.name;
      render_string_to(out, field);
      out += " = ";
    }
    out += rendered;
  }
  out += ')';
  notes.emplace_back(kRecordsNote);
  return {};
}

std::expected<void, SqlError> source_part(std::string& out, const SqlSelect& st, const SqlScope& scope,
                                          std::vector<std::string>& notes) {
  if (!st.join) {
    out += '/';
    if (auto ok = render_name_to(out, stored_name(st.from, st.from_quoted)); !ok) return ok;
    out += "/*";
    if (st.where) {
      out += '[';
      if (auto ok = translate_condition(out, st, *st.where, scope, notes); !ok) return ok;
      out += ']';
    }
    return {};
  }
  const SqlJoin& join = *st.join;
  auto left_side = resolve_side(scope, join.on_left);
  if (!left_side) return std::unexpected(left_side.error());
  const SqlColumn& from_side = *left_side == Side::From ? join.on_left : join.on_right;
  const SqlColumn& joined_side = *left_side == Side::From ? join.on_right : join.on_left;
  out += '/';
  if (auto ok = render_name_to(out, stored_name(st.from, st.from_quoted)); !ok) return ok;
  out += "/* <=> /";
  if (auto ok = render_name_to(out, stored_name(join.table, join.table_quoted)); !ok) return ok;
  out += "/*[::";
  if (auto ok = render_name_to(out, stored_name(joined_side.name, joined_side.quoted)); !ok) return ok;
  out += " = _::";
  if (auto ok = render_name_to(out, stored_name(from_side.name, from_side.quoted)); !ok) return ok;
  // SQL joins no row on a NULL key; two missing properties compare equal.
  out += " && ::";
  if (auto ok = render_name_to(out, stored_name(joined_side.name, joined_side.quoted)); !ok) return ok;
  out += " != null";
  if (st.where) {
    SqlScope inside = scope;
    inside.inside_correlation = true;
    out += " && ";
    if (auto ok = translate_condition(out, st, *st.where, inside, notes); !ok) return ok;
  }
  out += ']';
  notes.emplace_back(kJoinNote);
  return {};
}

}  // namespace

std::string escape_regex(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape_regex_to(out, text);
  return out;
}

std::string render_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  render_string_to(out, text);
  return out;
}

std::expected<std::string, SqlError> render_name(std::string_view name) {
  std::string out;
  if (auto ok = render_name_to(out, name); !ok) return std::unexpected(ok.error());
  return out;
}

std::expected<Translation, SqlError> translate(std::string_view source) {
  auto tokens = tokenize(clean(source));
  if (!tokens) return std::unexpected(tokens.error());
  auto parsed = parse(*tokens);
  if (!parsed) return std::unexpected(parsed.error());
  const SqlSelect& st = *parsed;
  if (st.having && !st.group_by) return unsupported("HAVING without GROUP BY (a whole-table group)");

  SqlScope scope{st.from, st.from_alias, std::nullopt, std::nullopt, false};
  if (st.join) {
    scope.joined = st.join->table;
    scope.joined_alias = st.join->alias;
  }
  Translation result;
  // IN lists repeat their column, so the text may outgrow the source; this
  // covers the usual case in one allocation.
  result.text.reserve(source.size() * 2 + 16);
  if (auto ok = source_part(result.text, st, scope, result.notes); !ok) return std::unexpected(ok.error());
  bool has_aggregate = false;
  for (const SelectItem& item : st.items) has_aggregate |= item.kind == SelectItem::Kind::Aggregate;
  std::expected<void, SqlError> ok;
  if (st.group_by)
    ok = grouping_path(result.text, st, scope, result.notes);
  else if (has_aggregate)
    ok = single_aggregate_path(result.text, st, scope, result.notes);
  else
    ok = plain_path(result.text, st, scope, result.notes);
  if (!ok) return std::unexpected(ok.error());
  return result;
}

}  // namespace vesko::sql
