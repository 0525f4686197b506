#include "vesko-sql/src/sql.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <limits>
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
    // SQL's other operators, so that an expression is refused by name
    case '+': case '/': case '%': case '|':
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
  if (s.size() >= 0xFFFFFFFFULL) return unsupported("a statement of 4 GiB or more");
  out.source = s;
  // Most tokens are at least two bytes apart once blanks are counted.
  out.tokens.reserve(s.size() / 2 + 1);
  std::size_t start = 0;
  std::size_t i = 0;
  // Called with `i` past the token's last byte.
  auto push = [&](SqlToken::Kind kind, std::string_view text, char sym = 0) {
    out.tokens.push_back(SqlToken{kind, sym, text, false, static_cast<std::uint32_t>(start),
                                  static_cast<std::uint32_t>(i - start)});
  };
  while (i < s.size()) {
    start = i;
    const char32_t c = utf8::next(s, i);
    if (lexer::is_whitespace(c)) continue;
    // Comments are blanks: "--" to the end of the line, "/* … */" (an
    // unclosed one to the end of the statement), as SQLite reads them.
    if (c == '-' && i < s.size() && s[i] == '-') {
      const std::size_t eol = s.find('\n', i);
      i = eol == std::string_view::npos ? s.size() : eol + 1;
      continue;
    }
    if (c == '/' && i < s.size() && s[i] == '*') {
      const std::size_t close = s.find("*/", i + 1);
      i = close == std::string_view::npos ? s.size() : close + 2;
      continue;
    }
    if ((c == 'x' || c == 'X') && i < s.size() && s[i] == '\'') return unsupported("cannot translate a blob literal (X'…')");
    // A parameter stands for a value bound when SQL runs; a translation
    // runs with none bound.
    const auto value_may_stand = [&out]() {
      if (out.tokens.empty()) return false;
      const SqlToken& p = out.tokens.back();
      if (p.kind == SqlToken::Kind::Op2) return true;
      if (p.kind == SqlToken::Kind::Sym) return std::string_view("=<>(,+-").find(p.sym) != std::string_view::npos;
      if (p.kind != SqlToken::Kind::Word || p.quoted) return false;
      for (std::string_view k : {"LIKE", "LIMIT", "OFFSET", "IN", "IS", "NOT", "AND", "OR", "WHERE", "HAVING", "SELECT",
                                 "BETWEEN", "ESCAPE"})
        if (equal_ascii_nocase(p.text, k)) return true;
      return false;
    };
    if ((c == '?' || ((c == ':' || c == '@' || c == '$') && i < s.size() &&
                      (s[i] == '_' || std::isalnum(static_cast<unsigned char>(s[i]))))) &&
        value_may_stand()) {
      return unsupported("cannot translate a parameter ('?', ':name', '@name' or '$name'): it has no value here");
    }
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
      i = j + 1;
      push(SqlToken::Kind::Str, body);
      continue;
    }
    // A number as SQLite reads one: digits with one decimal point (or a
    // point before digits: .5), an exponent where digits follow its e, or a
    // hexadecimal integer (0x1F).
    if (is_ascii_digit(c) || (c == '.' && i < s.size() && is_ascii_digit(static_cast<unsigned char>(s[i])))) {
      const auto digit_at = [&](std::size_t k) {
        return k < s.size() && is_ascii_digit(static_cast<unsigned char>(s[k]));
      };
      if (c == '0' && i + 1 < s.size() && (s[i] == 'x' || s[i] == 'X') &&
          std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
        i += 1;
        while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
        push(SqlToken::Kind::Num, s.substr(start, i - start));
        continue;
      }
      bool dot = c == '.';
      while (digit_at(i) || (i < s.size() && s[i] == '.' && !dot)) {
        if (s[i] == '.') dot = true;
        ++i;
      }
      if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t k = i + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (digit_at(k)) {
          i = k;
          while (digit_at(i)) ++i;
        }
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
    // "name", `name` and [name] all quote an identifier.
    if (c == '"' || c == '`' || c == '[') {
      const std::size_t close = s.find(c == '[' ? ']' : static_cast<char>(c), i);
      if (close == std::string_view::npos) return syntax("unterminated quoted identifier");
      const std::string_view body = s.substr(i, close - i);
      i = close + 1;
      push(SqlToken::Kind::Word, body);
      out.tokens.back().quoted = true;
      continue;
    }
    const char next = i < s.size() ? s[i] : '\0';
    if ((c == '!' && next == '=') || (c == '<' && (next == '=' || next == '>')) || (c == '>' && next == '=')) {
      ++i;
      push(SqlToken::Kind::Op2, s.substr(start, 2));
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

// SQL operators that make an expression of their operands.
bool is_expression_operator(const SqlToken* t) {
  if (t == nullptr || t->kind != SqlToken::Kind::Sym) return false;
  return t->sym == '+' || t->sym == '-' || t->sym == '*' || t->sym == '/' || t->sym == '%' || t->sym == '|';
}

class SqlParser {
 public:
  explicit SqlParser(const SqlTokens& tokens) : source_(tokens.source), tokens_(tokens.tokens) {}

  std::expected<SqlSelect, SqlError> parse() {
    SqlSelect st;
    // Each condition node spends at least one token, each leaf at least
    // three; sized once, the arrays never move their contents.
    st.nodes.reserve(tokens_.size());
    st.leaves.reserve(tokens_.size() / 3 + 1);
    if (!is_word(cur(), "SELECT")) return unsupported("only SELECT statements translate");
    ++pos_;
    st.distinct = eat_keyword("DISTINCT");
    // ALL is what SELECT does unasked.
    if (!st.distinct) eat_keyword("ALL");

    for (;;) {
      SelectItem item;
      const SqlToken* t = cur();
      const std::size_t start = pos_;
      if (is_sym(t, '*')) {
        ++pos_;
        item.kind = SelectItem::Kind::AllColumns;
      } else if (t != nullptr && t->kind == SqlToken::Kind::Word && !(is_word(t, "FROM") && !t->quoted)) {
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
        if (auto refused = operand_continues(start)) return *refused;
        if (eat_keyword("AS")) {
          auto alias = parse_identifier();
          if (!alias) return std::unexpected(alias.error());
          item.alias = *alias;
        }
      } else if (t != nullptr && (t->kind == SqlToken::Kind::Num || t->kind == SqlToken::Kind::Str ||
                                  is_sym(t, '(') || is_sym(t, '-'))) {
        return refuse("a value or an expression in the select list", start);
      } else {
        return syntax("expected a select item");
      }
      st.items.push_back(std::move(item));
      if (is_sym(cur(), ',')) {
        ++pos_;
        continue;
      }
      if (eat_keyword("FROM")) break;
      if (cur() == nullptr) return refuse("a SELECT without FROM", 0);
      if (const SelectItem& last = st.items.back();
          cur()->kind == SqlToken::Kind::Word && last.kind != SelectItem::Kind::AllColumns && !last.alias) {
        return refuse("an alias without AS", start);
      }
      return syntax("expected FROM");
    }

    if (is_sym(cur(), '(')) return refuse("a subquery in FROM", pos_);
    const std::size_t from_start = pos_;
    auto from = parse_identifier();
    if (!from) return std::unexpected(from.error());
    st.from = *from;
    if (is_sym(cur(), '.')) return refuse("a table in another schema", from_start);
    if (eat_keyword("AS")) {
      auto alias = parse_identifier();
      if (!alias) return std::unexpected(alias.error());
      st.from_alias = *alias;
    } else if (const SqlToken* t = cur(); t != nullptr && t->kind == SqlToken::Kind::Word &&
                                          !is_word_among(t, {"ON", "JOIN", "LEFT", "FULL", "INNER", "RIGHT",
                                                             "CROSS", "OUTER", "WHERE", "GROUP", "ORDER",
                                                             "LIMIT", "UNION", "HAVING", "INDEXED", "NOT"})) {
      if (is_word(t, "NATURAL") && is_word_among(peek(1), {"JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS"}))
        return refuse("NATURAL JOIN", pos_);
      st.from_alias = t->text;
      ++pos_;
    }
    if (auto refused = refuse_index_hint()) return *refused;
    if (is_sym(cur(), ',')) return refuse("a join of tables listed with commas", from_start, true);

    if (is_word_among(cur(), {"LEFT", "RIGHT", "FULL"}))
      return unsupported("an outer JOIN (Vesko's '<=>' correlation is inner/existential)");
    if (is_word(cur(), "CROSS")) return unsupported("CROSS JOIN");
    bool joined = false;
    const std::size_t join_start = pos_;
    if (eat_keyword("INNER")) {
      if (auto ok = expect_keyword("JOIN"); !ok) return std::unexpected(ok.error());
      joined = true;
    } else if (eat_keyword("JOIN")) {
      joined = true;
    }
    if (joined) {
      SqlJoin join;
      if (is_sym(cur(), '(')) return refuse("a subquery in FROM", pos_);
      auto table = parse_identifier();
      if (!table) return std::unexpected(table.error());
      join.table = *table;
      if (is_sym(cur(), '.')) return refuse("a table in another schema", pos_ - 1);
      if (eat_keyword("AS")) {
        auto alias = parse_identifier();
        if (!alias) return std::unexpected(alias.error());
        join.alias = *alias;
      } else if (const SqlToken* t = cur(); t != nullptr && t->kind == SqlToken::Kind::Word && !is_word(t, "ON") &&
                                            !is_word_among(t, {"USING", "INDEXED", "NOT"})) {
        join.alias = t->text;
        ++pos_;
      }
      if (auto refused = refuse_index_hint()) return *refused;
      if (is_word(cur(), "USING")) return refuse("JOIN … USING", join_start);
      if (auto ok = expect_keyword("ON"); !ok) return std::unexpected(ok.error());
      const std::size_t on_start = pos_;
      auto left = parse_column();
      if (!left) return std::unexpected(left.error());
      if (auto refused = operand_continues(on_start)) return *refused;
      if (!is_sym(cur(), '=')) return unsupported("non-equi JOIN");
      ++pos_;
      const std::size_t right_start = pos_;
      auto right = parse_column();
      if (!right) return std::unexpected(right.error());
      if (auto refused = operand_continues(right_start)) return *refused;
      join.on_left = *left;
      join.on_right = *right;
      if (is_word_among(cur(), {"INNER", "RIGHT", "CROSS", "JOIN", "LEFT", "FULL"}))
        return unsupported("more than one JOIN (chain resolutions with '-->' instead)");
      if (is_word_among(cur(), {"AND", "OR"})) return refuse("an ON condition of more than one comparison", on_start);
      st.join = join;
    }

    if (eat_keyword("WHERE")) {
      auto root = parse_or(st);
      if (!root) return std::unexpected(root.error());
      st.where = *root;
    }
    if (eat_keyword("GROUP")) {
      const std::size_t group_start = pos_ - 1;
      if (auto ok = expect_keyword("BY"); !ok) return std::unexpected(ok.error());
      auto col = parse_term("GROUP BY");
      if (!col) return std::unexpected(col.error());
      st.group_by = *col;
      if (is_sym(cur(), ',')) return refuse("a GROUP BY of more than one term", group_start, true);
    }
    if (eat_keyword("HAVING")) {
      auto root = parse_or(st);
      if (!root) return std::unexpected(root.error());
      st.having = *root;
    }
    if (eat_keyword("ORDER")) {
      const std::size_t order_start = pos_ - 1;
      if (auto ok = expect_keyword("BY"); !ok) return std::unexpected(ok.error());
      auto col = parse_term("ORDER BY");
      if (!col) return std::unexpected(col.error());
      SqlOrderBy order{*col, false};
      if (!eat_keyword("ASC") && eat_keyword("DESC")) order.descending = true;
      st.order_by = order;
      if (is_word(cur(), "NULLS")) return refuse("NULLS FIRST or NULLS LAST", pos_);
      if (is_sym(cur(), ',')) return refuse("an ORDER BY of more than one term", order_start, true);
    }
    if (eat_keyword("LIMIT")) {
      const std::size_t limit_start = pos_ - 1;
      const SqlToken* t = cur();
      if (t == nullptr) return syntax("LIMIT takes a number");
      // A fraction, a sign or a count past 64 bits would write a range the
      // query language refuses.
      if (t->kind != SqlToken::Kind::Num || !is_limit_count(t->text))
        return refuse("a LIMIT that is not a count of rows", limit_start);
      st.limit = t->text;
      ++pos_;
      if (is_word(cur(), "OFFSET") || is_sym(cur(), ',')) return refuse("LIMIT with an offset", limit_start, true);
    }
    if (const SqlToken* t = cur()) {
      if (is_word_among(t, {"UNION", "INTERSECT", "EXCEPT"})) return refuse("a compound SELECT", pos_, true);
      if (is_sym(t, ';')) return refuse("more than one statement", pos_);
      return refuse("the SQL after the query", pos_, true);
    }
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

  // INDEXED BY and NOT INDEXED after a table: a hint that SQLite refuses
  // where the index does not exist, which no query text can tell.
  std::optional<std::unexpected<SqlError>> refuse_index_hint() const {
    if (is_word(cur(), "INDEXED") || (is_word(cur(), "NOT") && is_word(peek(1), "INDEXED")))
      return refuse(is_word(cur(), "NOT") ? "NOT INDEXED" : "INDEXED BY", pos_);
    return std::nullopt;
  }

  std::expected<std::string_view, SqlError> parse_identifier() {
    const SqlToken* t = cur();
    if (t == nullptr || t->kind != SqlToken::Kind::Word)
      return syntax("expected an identifier, found " + written(t));
    ++pos_;
    return t->text;
  }

  std::expected<SqlColumn, SqlError> parse_column() {
    const std::size_t start = pos_;
    // CASE is a keyword, never a bare name: wherever a column may stand,
    // it opens an expression.
    if (const SqlToken* t = cur(); t != nullptr && t->kind == SqlToken::Kind::Word && !t->quoted &&
                                   equal_ascii_nocase(t->text, "CASE")) {
      return refuse_case(start);
    }
    auto first = parse_identifier();
    if (!first) return std::unexpected(first.error());
    if (!is_sym(cur(), '.')) return SqlColumn{*first, std::nullopt};
    ++pos_;
    if (is_sym(cur(), '*')) return refuse("all the columns of one table", start);
    if (is_word(cur(), "FROM") && !cur()->quoted) return syntax("expected an identifier, found FROM");
    auto second = parse_identifier();
    if (!second) return std::unexpected(second.error());
    return SqlColumn{*second, *first};
  }

  // The term of GROUP BY or ORDER BY: one column.
  std::expected<SqlColumn, SqlError> parse_term(std::string_view clause) {
    const std::size_t start = pos_;
    const SqlToken* t = cur();
    if (t != nullptr && t->kind == SqlToken::Kind::Num) return refuse(std::string(clause) + " a position", start);
    if (t != nullptr && t->kind == SqlToken::Kind::Word && aggregate_kind(t->text) && is_sym(peek(1), '('))
      return refuse(std::string(clause) + " an aggregate", start);
    if (t != nullptr && (t->kind == SqlToken::Kind::Str || is_sym(t, '(') || is_sym(t, '-')))
      return refuse(std::string(clause) + " an expression", start);
    auto col = parse_column();
    if (!col) return std::unexpected(col.error());
    if (auto refused = operand_continues(start)) return *refused;
    return col;
  }

  // The cursor stands on the '(' after the function name.
  std::expected<SqlAggregate, SqlError> parse_aggregate(AggregateKind kind) {
    ++pos_;
    SqlAggregate agg{kind, std::nullopt};
    const std::size_t call = pos_ - 2;
    if (is_sym(cur(), '*')) {
      ++pos_;
    } else {
      if (is_word_among(cur(), {"DISTINCT", "ALL"}) && peek(1) != nullptr && !is_sym(peek(1), ')'))
        return refuse("an aggregate over DISTINCT or ALL values", call);
      const SqlToken* t = cur();
      if (t != nullptr && t->kind != SqlToken::Kind::Word && !is_sym(t, ')'))
        return refuse("an expression inside an aggregate", call);
      auto col = parse_column();
      if (!col) return std::unexpected(col.error());
      agg.argument = *col;
      if (kind == AggregateKind::CountStar) agg.kind = AggregateKind::Count;
      if (is_expression_operator(cur()) || is_sym(cur(), '(') || is_sym(cur(), ','))
        return refuse("an expression inside an aggregate", call);
    }
    if (!is_sym(cur(), ')')) return syntax("expected ')' after aggregate");
    ++pos_;
    return agg;
  }

  // `start`: where the operand before the operator began.
  std::expected<std::string_view, SqlError> parse_operator(std::size_t start) {
    const SqlToken* t = cur();
    if (is_sym(t, '=') && is_sym(peek(1), '=')) return refuse("the operator ==", start);
    if (t != nullptr && t->kind == SqlToken::Kind::Sym && (t->sym == '<' || t->sym == '=' || t->sym == '>')) {
      ++pos_;
      return t->sym == '<' ? "<" : t->sym == '=' ? "=" : ">";
    }
    if (t != nullptr && t->kind == SqlToken::Kind::Op2) {
      ++pos_;
      if (t->text == "<>" || t->text == "!=") return "!=";
      return t->text;
    }
    // A column alone is a condition in SQL (its value taken as true or false).
    if (t == nullptr || is_sym(t, ')') ||
        (is_word_among(t, {"AND", "OR", "ORDER", "LIMIT", "GROUP", "HAVING"}) && !t->quoted))
      return refuse("a column or an aggregate alone as a condition", start);
    if (is_sym(t, ',')) {
      const bool opened = start > 0 && is_sym(&tokens_[start - 1], '(');
      return refuse("a row value (a list of values compared at once)", opened ? start - 1 : start);
    }
    return syntax("expected an operator, found " + written(t));
  }

  std::expected<SqlValue, SqlError> parse_value() {
    const SqlToken* t = cur();
    const std::size_t start = pos_;
    SqlValue v;
    if (t != nullptr && t->kind == SqlToken::Kind::Word) {
      if (equal_ascii_nocase(t->text, "NULL")) {
        ++pos_;
        v.kind = SqlValue::Kind::Null;
        return v;
      }
      // TRUE and FALSE are the integers 1 and 0; quoted, they name columns.
      if (!t->quoted && (equal_ascii_nocase(t->text, "TRUE") || equal_ascii_nocase(t->text, "FALSE"))) {
        ++pos_;
        if (auto refused = operand_continues(start)) return *refused;
        v.kind = SqlValue::Kind::Num;
        v.text = equal_ascii_nocase(t->text, "TRUE") ? "1" : "0";
        return v;
      }
      if (is_word(t, "SELECT")) return refuse("a subquery", start > 0 && is_sym(&tokens_[start - 1], '(') ? start - 1 : start);
      auto col = parse_column();
      if (!col) return std::unexpected(col.error());
      if (auto refused = operand_continues(start)) return *refused;
      v.kind = SqlValue::Kind::Column;
      v.column = *col;
      return v;
    }
    if (t != nullptr && (t->kind == SqlToken::Kind::Str || t->kind == SqlToken::Kind::Num)) {
      ++pos_;
      if (auto refused = operand_continues(start)) return *refused;
      v.kind = t->kind == SqlToken::Kind::Str ? SqlValue::Kind::Str : SqlValue::Kind::Num;
      v.text = t->text;
      return v;
    }
    if (is_sym(t, '-') || is_sym(t, '+')) {
      // A sign before a number; before a column, '+' takes away its type
      // (its affinity) and '-' negates it: expressions both.
      const bool minus = is_sym(t, '-');
      ++pos_;
      const SqlToken* n = cur();
      if (n == nullptr) return syntax(minus ? "expected a number after '-'" : "expected a number after '+'");
      if (n->kind != SqlToken::Kind::Num)
        return refuse(minus ? "a negated expression" : "a unary '+' before an expression", start);
      ++pos_;
      if (auto refused = operand_continues(start)) return *refused;
      v.kind = SqlValue::Kind::Num;
      v.negative = minus;
      v.text = n->text;
      return v;
    }
    if (is_sym(t, '(')) return refuse("a subquery or an expression in parentheses", start);
    return syntax("expected a value, found " + written(t));
  }

  // One leaf condition: an aggregate comparison, or a column with LIKE, IN,
  // IS [NOT] NULL or a comparison operator.
  std::expected<std::uint32_t, SqlError> parse_leaf(SqlSelect& st) {
    SqlLeaf leaf;
    PredicateKind kind;
    const SqlToken* t = cur();
    const std::size_t start = pos_;
    std::optional<AggregateKind> agg_kind;
    if (t != nullptr && t->kind == SqlToken::Kind::Word) agg_kind = aggregate_kind(t->text);
    if (t != nullptr && (t->kind == SqlToken::Kind::Num || t->kind == SqlToken::Kind::Str || is_sym(t, '-')))
      return refuse("a condition that starts with a value", start);
    if (is_word(t, "EXISTS") && is_sym(peek(1), '(')) return refuse("EXISTS", start);
    if (agg_kind && is_sym(peek(1), '(')) {
      ++pos_;
      auto agg = parse_aggregate(*agg_kind);
      if (!agg) return std::unexpected(agg.error());
      if (auto refused = operand_continues(start)) return *refused;
      auto op = parse_operator(start);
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
      if (auto refused = operand_continues(start)) return *refused;
      leaf.column = *col;
      if (is_word(cur(), "NOT") && is_word_among(peek(1), {"LIKE", "IN", "BETWEEN", "GLOB", "REGEXP", "MATCH"})) {
        return refuse("NOT " + written(peek(1)), start);
      }
      if (is_word_among(cur(), {"BETWEEN", "GLOB", "REGEXP", "MATCH"})) return refuse(written(cur()), start);
      // "x ISNULL", "x NOTNULL" and "x NOT NULL" are SQLite's short forms
      // of IS NULL and IS NOT NULL.
      const bool not_null = is_word(cur(), "NOT") && is_word(peek(1), "NULL");
      if (not_null) pos_ += 2;
      if (not_null || eat_keyword("ISNULL") || eat_keyword("NOTNULL")) {
        leaf.is_null = equal_ascii_nocase(tokens_[pos_ - 1].text, "ISNULL");
        const auto leaf_index = static_cast<std::uint32_t>(st.leaves.size());
        st.leaves.push_back(std::move(leaf));
        return add_node(st, PredicateKind::IsNull, leaf_index, 0);
      }
      if (eat_keyword("LIKE")) {
        const SqlToken* p = cur();
        if (p == nullptr) return syntax("LIKE takes a string pattern");
        if (p->kind != SqlToken::Kind::Str) return refuse("LIKE with a pattern that is no text literal", start);
        ++pos_;
        if (is_word(cur(), "ESCAPE")) return refuse("LIKE … ESCAPE", start);
        if (auto refused = operand_continues(pos_ - 1)) return *refused;
        kind = PredicateKind::Like;
        leaf.pattern = p->text;
      } else if (eat_keyword("IN")) {
        if (!is_sym(cur(), '(')) {
          if (cur() != nullptr && cur()->kind == SqlToken::Kind::Word) return refuse("IN over a table", start);
          return syntax("IN takes a parenthesized list");
        }
        ++pos_;
        if (is_sym(cur(), ')')) return refuse("an empty IN list", start);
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
        if (!eat_keyword("NULL")) {
          if (cur() == nullptr) return syntax("expected NULL");
          return refuse("IS with a value other than NULL", start);
        }
        kind = PredicateKind::IsNull;
      } else {
        auto op = parse_operator(start);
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

  // The token as the SQL writes it, for a message.
  std::string written(const SqlToken* t) const {
    if (t == nullptr) return "the end of the statement";
    return shown(source_.substr(t->at, t->size));
  }

  // A text of the source in a message: its first line's worth, control
  // characters as blanks.
  static std::string shown(std::string_view text) {
    constexpr std::size_t kShown = 60;
    std::size_t end = 0;
    std::size_t chars = 0;
    while (end < text.size() && chars < kShown) {
      utf8::next(text, end);
      ++chars;
    }
    std::string out(text.substr(0, end));
    for (char& c : out)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    if (end < text.size()) out += "…";
    return out;
  }

  // A statement SQL accepts that the translation leaves out: named, with
  // its SQL from the token at `from` to the next clause (or, unless
  // `list`, the next comma outside parentheses).
  std::unexpected<SqlError> refuse(std::string_view what, std::size_t from, bool list = false) const {
    std::string_view text;
    if (from < tokens_.size()) {
      std::size_t end = from + 1;
      int depth = is_sym(&tokens_[from], '(') ? 1 : 0;
      for (; end < tokens_.size(); ++end) {
        const SqlToken* t = &tokens_[end];
        if (is_sym(t, '(')) ++depth;
        if (is_sym(t, ')') && --depth < 0) break;
        if (depth > 0) continue;
        if ((!list && is_sym(t, ',')) || is_sym(t, ';')) break;
        if (is_word_among(t, {"FROM", "WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "UNION", "INTERSECT", "EXCEPT",
                              "JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "ON"}) &&
            !t->quoted) {
          break;
        }
      }
      const SqlToken& last = tokens_[end - 1];
      text = source_.substr(tokens_[from].at, last.at + last.size - tokens_[from].at);
    }
    return unsupported("cannot translate " + std::string(what) + ": " + shown(text));
  }

  // CASE … END, named with its SQL up to the END that closes it.
  std::unexpected<SqlError> refuse_case(std::size_t start) const {
    std::size_t depth = 0;
    for (std::size_t i = start; i < tokens_.size(); ++i) {
      const SqlToken& t = tokens_[i];
      if (t.kind != SqlToken::Kind::Word || t.quoted) continue;
      if (equal_ascii_nocase(t.text, "CASE")) ++depth;
      if (equal_ascii_nocase(t.text, "END") && --depth == 0) {
        const std::string_view text = source_.substr(tokens_[start].at, t.at + t.size - tokens_[start].at);
        return unsupported("cannot translate a CASE expression: " + shown(text));
      }
    }
    return std::unexpected(SqlError{SqlErrorKind::Syntax, "CASE without END"});
  }

  // What follows a complete operand (a column, a value) where the grammar
  // ends it, when that is SQL the translation leaves out.
  std::optional<std::unexpected<SqlError>> operand_continues(std::size_t start) const {
    const SqlToken* t = cur();
    if (is_expression_operator(t)) return refuse("an expression", start);
    if (is_sym(t, '(') && start + 1 == pos_) return refuse("the function " + written(&tokens_[start]), start);
    if (is_word(t, "COLLATE")) return refuse("COLLATE", start);
    if (is_sym(t, '.') && start + 3 == pos_) return refuse("a name of three parts", start);
    return std::nullopt;
  }

  std::string_view source_;
  const std::vector<SqlToken>& tokens_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<SqlSelect, SqlError> parse(const SqlTokens& tokens) { return SqlParser(tokens).parse(); }

// ---- translation ----
//
// The text keeps SQL's answer on the same rows. What that takes, in short:
// - names: an unquoted name matches in any ASCII case, so it becomes a
//   regex name test; a column is read as the row's child of that name;
// - values: SQL orders NULL, then numbers, then texts, and compares texts
//   bytewise, where the query language reads a text that looks like a number
//   as that number. A text is therefore compared, sorted and grouped in a
//   prefixed form ("~" and the text) that no reading takes for a number, and
//   each comparison tells texts and numbers apart first. A column is taken to
//   hold what its declared type holds (texts in text columns, numbers in
//   numeric ones), which fixes how SQL converts a literal compared with it;
// - NULL: no comparison with a NULL holds, nor its negation; a group keeps
//   its NULL key (as false, which sorts before every number and text);
// - a JOIN answers one row per matching pair.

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
    if (c == '-' || c == '.' || c == '_') continue;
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

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A regex body that matches `text` with ASCII letters in any case, as SQL
// folds names and LIKE patterns. The engine's caseless mode folds Unicode
// (k also matches the Kelvin sign, s the long s), so it serves only texts
// where that changes nothing; elsewhere each ASCII letter becomes a class.
struct FoldedPattern {
  bool caseless = false;  // write "(?i)" before the body
  std::string body;
};

FoldedPattern ascii_folded(std::string_view text) {
  bool letters = false;
  bool unicode_folds = false;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) unicode_folds = true;
    if (!is_ascii_letter(c)) continue;
    letters = true;
    const char l = ascii_lower(c);
    if (l == 'k' || l == 's') unicode_folds = true;
  }
  FoldedPattern p;
  if (!letters) {
    escape_regex_to(p.body, text);
    return p;
  }
  if (!unicode_folds) {
    // Lowered, so that one name in any case is one text: a self join is
    // told by its two name tests being equal.
    p.caseless = true;
    std::string lowered(text);
    for (char& c : lowered) c = ascii_lower(c);
    escape_regex_to(p.body, lowered);
    return p;
  }
  for (char c : text) {
    if (is_ascii_letter(c)) {
      p.body += '[';
      p.body += static_cast<char>(ascii_lower(c) - 'a' + 'A');
      p.body += ascii_lower(c);
      p.body += ']';
    } else {
      escape_regex_to(p.body, std::string_view(&c, 1));
    }
  }
  return p;
}

// The name test of a table or column step: a name in any ASCII case, quoted
// or not, as SQLite matches names.
std::expected<void, SqlError> name_test_to(std::string& out, std::string_view name) {
  bool letters = false;
  for (char c : name) letters |= is_ascii_letter(c);
  if (!letters) return render_name_to(out, name);
  const FoldedPattern p = ascii_folded(name);
  out += "(/";
  if (p.caseless) out += "(?i)";
  out += '^';
  out += p.body;
  out += "$/)";
  return {};
}

// ---- values and their comparison ----

// An operand as query text. A keyed operand already holds the sort-key form
// of a value (texts prefixed, NULL as false): the group key register. A
// column converts a literal compared with it to its own type (its affinity);
// an aggregate's value converts nothing.
struct Val {
  enum class Holds : std::uint8_t { Any, NumberOrNull, Number };
  std::string text;
  bool keyed = false;
  std::string aff;  // the operand that reads its affinity; empty: none
  Holds holds = Holds::Any;  // what an aggregate's value can be
};

// "(" before an operand: a "(/" would open a regex literal, "((!" a
// node-id anchor.
std::string open_paren(std::string_view operand) {
  std::string out = "(";
  if (!operand.empty() && (operand.front() == '/' || operand.front() == '!')) out += ' ';
  out += operand;
  return out;
}

std::string parens(std::string_view operand) { return open_paren(operand) + ")"; }

// SQL values are NULL, numbers or texts; JSON tells the two kinds apart
// where every comparison reads a numeric text as a number: a text's JSON
// starts with a quote. A keyed text starts with "~", which no number's text
// does.
std::string text_test(const Val& v) {
  if (v.keyed) return v.text + " == \"~\"*";
  return open_paren(v.text) + " | json) == \"\\\"\"*";
}

// Where a value equals or orders against a number, it is a number or a text
// that reads as one: not a text is a number.
std::string number_test(const Val& v) {
  if (v.keyed) return v.text + " * 1 != null";
  return "!" + parens(text_test(v));
}

// The value's text in the prefixed form, for a value known to be a text.
std::string text_form(const Val& v) { return v.keyed ? v.text : "\"~${" + v.text + "}\""; }

std::string prefixed_literal(std::string_view text) { return render_string("~" + std::string(text)); }

// The sort key SQL orders by: NULL (false) first, then numbers by value, then
// texts bytewise.
std::string sort_key(const Val& v) {
  if (v.keyed || v.holds == Val::Holds::Number) return v.text;
  if (v.holds == Val::Holds::NumberOrNull) return open_paren(v.text) + " ?? false)";
  return "(" + text_test(v) + " ? " + text_form(v) + " : " + open_paren(v.text) + " ?? false))";
}

// The key of MIN and MAX over the topic: the sort key, NULL left out.
std::string extremum_key() { return "(" + text_test(Val{"$_", false, ""}) + " ? \"~${$_}\" : $_)"; }

// The value a keyed operand stands for.
std::string unkeyed(const Val& v) {
  if (!v.keyed) return v.text;
  return open_paren(v.text) + " = false ? null : " + text_test(v) + " ? " + open_paren(v.text) + " | s/^~//) : " +
         v.text + ")";
}

std::string_view negated_op(std::string_view op) {
  if (op == "=") return "!=";
  if (op == "!=") return "=";
  if (op == "<") return ">=";
  if (op == ">=") return "<";
  if (op == ">") return "<=";
  return ">";  // "<="
}

bool is_sql_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the value is not NULL (a keyed NULL is false).
std::string is_set(const Val& v) { return v.text + (v.keyed ? " != false" : " != null"); }
std::string is_unset(const Val& v) { return "!" + parens(is_set(v)); }

// Whether SQL reads the text as a number where it meets a numeric column:
// blanks around a decimal or exponent form, no hexadecimal, no grouping.
bool sql_numeric_text(std::string_view s) {
  while (!s.empty() && is_sql_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_sql_space(s.back())) s.remove_suffix(1);
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && is_ascii_digit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && is_ascii_digit(static_cast<unsigned char>(s[i]))) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == s.size();
}

// A number literal of the SQL: as query text, and as the text a text column
// compares it as (SQL writes a real with 15 significant digits and always
// a decimal point: 10.0, 1.0e+20). SQL compares an integer with a real
// exactly, where the query reads both as floats: a real that is a whole
// number within 64 bits is written as that integer, and one beyond them
// (`beyond`: +1 above every integer, -1 below) is compared with reals only.
struct NumberLiteral {
  std::string query;
  std::string as_text;
  int beyond = 0;
};

std::expected<NumberLiteral, SqlError> number_literal(const SqlValue& v) {
  std::string_view digits = v.text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    // A hexadecimal literal is the 64-bit integer of its bits.
    std::uint64_t bits = 0;
    const auto [ptr, ec] = std::from_chars(digits.data() + 2, digits.data() + digits.size(), bits, 16);
    if (ec != std::errc{} || ptr != digits.data() + digits.size())
      return syntax("hex literal too big: " + excerpt(v.text));
    const auto value = static_cast<std::int64_t>(bits);
    if (v.negative && value == std::numeric_limits<std::int64_t>::min())
      return unsupported("the number -" + excerpt(v.text) + " (past the range of an integer)");
    NumberLiteral n;
    n.query = std::to_string(v.negative ? -value : value);
    n.as_text = n.query;
    return n;
  }
  const bool real = digits.find_first_of(".eE") != std::string_view::npos;
  if (!real) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    const std::uint64_t limit = v.negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    if (ec == std::errc{} && ptr == digits.data() + digits.size() && magnitude <= limit) {
      NumberLiteral n;
      if (v.negative && magnitude != 0) n.query = "-";
      n.query += digits;
      n.as_text = n.query;
      return n;
    }
  }
  // A real, or an integer past 64 bits, which SQL reads as a real.
  double d = 0;
  const auto [ptr, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), d);
  if (ec != std::errc{} || !std::isfinite(d))
    return unsupported("the number " + excerpt(v.text) + " (beyond the range of a real)");
  if (v.negative) d = -d;
  NumberLiteral n;
  constexpr double k2p63 = 9223372036854775808.0;
  if (d == std::floor(d) && d > -k2p63 && d < k2p63) {
    n.query = std::to_string(static_cast<std::int64_t>(d));
  } else {
    // The shortest text that reads back as the real, written as a real.
    std::array<char, 40> buf{};
    const auto [end, ec2] = std::to_chars(buf.data(), buf.data() + buf.size(), d);
    std::string text(buf.data(), end);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    n.query = std::move(text);
    if (d == std::floor(d)) n.beyond = d > 0 ? 1 : -1;
  }
  if (d == 0) {
    n.as_text = "0.0";
    return n;
  }
  std::array<char, 40> buf{};
  const int len = std::snprintf(buf.data(), buf.size(), "%.15g", d);
  std::string text(buf.data(), static_cast<std::size_t>(len));
  const std::size_t e = text.find('e');
  if (text.find('.') == std::string::npos) text.insert(e == std::string::npos ? text.size() : e, ".0");
  n.as_text = std::move(text);
  return n;
}

// The text SQL writes for a real, as the query computes it from the real
// `x` (a value known to be a real): 15 significant digits, never fewer than
// one after the point (0.3, 75.0, 1.0e+20), fixed from 1e-4 up to below
// 1e15, else one digit before the point and a signed exponent of two digits
// or more. The digits are the real's exact value rounded at the fifteenth:
// the scaled value's rounding error is found exactly (Dekker's product), so
// a scaled value that lands on a half is rounded by what it lost. They are
// then written from integers, with no real read back.
std::string sql_real_text(std::string_view x) {
  static constexpr std::string_view kStages[] = {
      "%(s = ($_ < 0); a = ($_ | abs) * 1.0; e = ($_ | abs | log10 | floor))",
      // log10 may land on the power of ten beside the right one
      "%(s = $_:s; a = $_:a; e = ($_:a < pow(10; $_:e) ? $_:e - 1 : $_:a >= pow(10; $_:e + 1) ? $_:e + 1 : $_:e))",
      "%(s = $_:s; a = $_:a; e = $_:e; P = pow(10; 14 - $_:e) * 1.0; D = pow(10; $_:e - 14) * 1.0)",
      // p: a scaled to fifteen digits before the point; y * z the product
      // whose error decides a half (a * P below 10^15, p * D above it)
      "%(s = $_:s; e = $_:e; a = $_:a; p = ($_:e < 15 ? $_:a * $_:P : $_:a div $_:D); z = ($_:e < 15 ? $_:P : $_:D))",
      "%(s = $_:s; e = $_:e; a = $_:a; p = $_:p; y = ($_:e < 15 ? $_:a : $_:p); z = $_:z)",
      "%(s = $_:s; e = $_:e; a = $_:a; p = $_:p; y = $_:y; z = $_:z; cy = 134217729.0 * $_:y; "
      "cz = 134217729.0 * $_:z; q = $_:y * $_:z)",
      "%(s = $_:s; e = $_:e; a = $_:a; p = $_:p; y = $_:y; z = $_:z; q = $_:q; yh = $_:cy - ($_:cy - $_:y); "
      "zh = $_:cz - ($_:cz - $_:z))",
      "%(s = $_:s; e = $_:e; a = $_:a; p = $_:p; q = $_:q; yh = $_:yh; zh = $_:zh; yl = $_:y - $_:yh; "
      "zl = $_:z - $_:zh)",
      "%(s = $_:s; e = $_:e; a = $_:a; p = $_:p; q = $_:q; "
      "r = (($_:yh * $_:zh - $_:q) + $_:yh * $_:zl + $_:yl * $_:zh) + $_:yl * $_:zl)",
      // t: above the half where positive
      "%(s = $_:s; e = $_:e; p = $_:p; f = ($_:p | floor); t = ($_:e < 15 ? $_:r : ($_:a - $_:q) - $_:r))",
      "%(s = $_:s; e = $_:e; m = (($_:p - $_:f) = 0.5 ? ($_:t < 0 ? $_:f : $_:f + 1) : ($_:p | round)))",
      // a rounding that carried to sixteen digits
      "%(s = $_:s; e = ($_:m >= 1000000000000000 ? $_:e + 1 : $_:e); "
      "m = ($_:m >= 1000000000000000 ? $_:m idiv 10 : $_:m))",
      "%(s = $_:s; e = $_:e; m = $_:m; k = (($_:e >= -4 && $_:e < 15) ? 14 - $_:e : 14))",
      // the digits after the point, kept with their leading zeros by a 1 before them
      "%(s = $_:s; e = $_:e; i = $_:m idiv pow(10; $_:k); f = $_:m mod pow(10; $_:k) + pow(10; $_:k))",
      "%(g = ($_:s ? \"-\" : \"\"); i = $_:i; f = ($_:f | s/^1// | s/0+\\z// | s/^\\z/0/); "
      "x = (($_:e >= -4 && $_:e < 15) ? \"\" : ($_:e < 0 ? \"e-\" : \"e+\")); "
      "d = (($_:e >= -4 && $_:e < 15) ? \"\" : ($_:e | abs) < 10 ? \"0${$_:e | abs}\" : ($_:e | abs)))",
      "\"${$_:g}${$_:i}.${$_:f}${$_:x}${$_:d}\"",
  };
  std::string out = open_paren(x) + " | (($_ = 0) ? \"0.0\" : ($_";
  for (std::string_view stage : kStages) {
    out += " | ";
    out += stage;
  }
  out += ")))";
  return out;
}

// Whether a text may be the text form of a value that is no text: a number
// (a sign, digits, "inf", "nan") or a boolean.
bool spells_non_text(std::string_view s) {
  const std::string_view t = s.starts_with('-') ? s.substr(1) : s;
  if (!t.empty() && is_ascii_digit(static_cast<unsigned char>(t.front()))) return true;
  return t == "inf" || t == "nan" || s == "true" || s == "false";
}

// An integer whose every equal number is written as it is: no leading zero,
// not zero (a float -0 writes a sign), fewer than 16 digits (a float that
// large writes an exponent).
bool canonical_integer(std::string_view s) {
  if (s.starts_with('-')) s.remove_prefix(1);
  if (s.empty() || s.size() > 15 || s.front() == '0') return false;
  for (char c : s)
    if (!is_ascii_digit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Whether an operator holds between a text and a number, the number first
// (a number stands below every text).
bool holds_number_text(std::string_view op) { return op == "<" || op == "<=" || op == "!="; }
bool holds_text_number(std::string_view op) { return op == ">" || op == ">=" || op == "!="; }

// ---- affinity ----
//
// SQL converts an operand only by a column's declared type: a column of
// numeric affinity (INTEGER, REAL, NUMERIC) reads a text that spells a
// number as that number, a TEXT column a number as its text; a column with
// no type converts nothing. The SQLite file tells each cell's affinity
// (`::::affinity`), a CSV or TSV row its columns' (TEXT); any other source
// answers none, its columns untyped.
// An empty operand is a value of no affinity (an aggregate's).

std::string numeric_affinity_test(const Val& v) {
  return v.aff.empty() ? std::string("false") : open_paren(v.aff) + " == (/^(INTEGER|REAL|NUMERIC)$/))";
}

std::string text_affinity_test(const Val& v) {
  return v.aff.empty() ? std::string("false") : open_paren(v.aff) + " = \"TEXT\")";
}

// "cond ? yes : no" with constant arms folded; arms are "false", "true" or
// a condition.
std::string choose(const std::string& cond, const std::string& yes, const std::string& no) {
  if (cond == "false") return no;
  if (yes == no) return yes;
  if (yes == "false") return no == "true" ? "!" + parens(cond) : "( !" + parens(cond) + " && " + no + ")";
  if (no == "false") return yes == "true" ? cond : open_paren(cond) + " && " + yes + ")";
  if (yes == "true") return open_paren(cond) + " || " + no + ")";
  return open_paren(cond) + " ? " + yes + " : " + no + ")";
}

std::string both(const std::string& a, const std::string& b) {
  if (a == "false" || b == "false") return "false";
  if (a == "true") return b;
  if (b == "true") return a;
  return open_paren(a) + " && " + b + ")";
}

std::string constant(bool holds) { return holds ? "true" : "false"; }

// A number compared with a number literal, exactly.
std::string number_compare(const Val& v, std::string_view op, const NumberLiteral& n) {
  const std::string plain = v.text + " " + std::string(op) + " " + n.query;
  if (n.beyond == 0) return plain;
  // Every integer stands below (or above) the literal; a real compares.
  const bool holds = n.beyond > 0 ? holds_number_text(op) : holds_text_number(op);
  return "(" + open_paren(v.text) + " | tesk) *= \"!float\" ? " + parens(plain) + " : " + constant(holds) + ")";
}

// One value against one literal, as SQL answers it: a text compares with a
// text bytewise, a number with a number by value, and a number stands below
// every text, unless the column's affinity converts the literal first. A
// NULL passes neither arm, so the comparison fails, negated or not.
std::expected<std::string, SqlError> literal_compare(const Val& v, std::string_view op, const SqlValue& lit) {
  const std::string o(op);
  if (v.holds != Val::Holds::Any) {
    // An aggregate's number: it converts no literal, and a NULL sum or mean
    // is unequal to nothing.
    const bool nullable = v.holds == Val::Holds::NumberOrNull;
    if (lit.kind == SqlValue::Kind::Str) {
      if (!holds_number_text(op)) return std::string("false");
      return nullable ? is_set(v) : std::string("true");
    }
    auto n = number_literal(lit);
    if (!n) return std::unexpected(n.error());
    std::string out = number_compare(v, op, *n);
    if (nullable && op == "!=") out = parens(is_set(v) + " && " + out);
    return out;
  }
  if (op == "!=") {
    // A value that is set and not equal.
    auto eq = literal_compare(v, "=", lit);
    if (!eq) return eq;
    if (*eq == "false") return is_set(v);
    return parens(is_set(v) + " && !" + parens(*eq));
  }
  const std::string numeric = numeric_affinity_test(v);
  // Each arm: "false", "true" or a comparison, for a value of that kind.
  std::string text_arm;
  std::string number_arm;
  std::string plain_arm;  // a bare comparison, which a NULL fails
  if (lit.kind == SqlValue::Kind::Str) {
    const bool spells_number = sql_numeric_text(lit.text);
    if (op == "=" && !v.keyed) {
      // The text form's match ("== \"x\"", byte for byte) keeps the texts SQL
      // keeps, and the numbers written so; the kind test, which reads the
      // value's JSON (the dearest part), only where a number or a boolean
      // could be written as the literal.
      const std::string match = v.text + " == " + render_string(lit.text);
      std::string as_text = spells_non_text(lit.text) ? both(match, text_test(v)) : match;
      if (!spells_number) return as_text;
      const std::string as_number = both(both(numeric, v.text + " = " + render_string(lit.text)), number_test(v));
      return as_number == "false" ? as_text : parens(as_text + " || " + as_number);
    }
    const std::string text_compare = text_form(v) + " " + o + " " + prefixed_literal(lit.text);
    // A column of numeric affinity reads the literal as a number, which
    // stands below the text.
    text_arm = spells_number ? choose(numeric, constant(holds_text_number(op)), text_compare) : text_compare;
    const std::string below = constant(holds_number_text(op));
    number_arm = spells_number ? choose(numeric, v.text + " " + o + " " + render_string(lit.text), below) : below;
    plain_arm = v.text + " " + o + " " + render_string(lit.text);
  } else {
    auto n = number_literal(lit);
    if (!n) return std::unexpected(n.error());
    const std::string text = text_affinity_test(v);
    if (op == "=" && !v.keyed) {
      const std::string match = v.text + " == " + render_string(n->as_text);
      if (canonical_integer(n->query) && n->query == n->as_text) {
        // The numbers equal to it are written so; a text so written is equal
        // only in a TEXT column, which holds no number.
        return both(match, text == "false" ? number_test(v) : "(" + text + " || " + number_test(v) + ")");
      }
      const std::string as_number = both(number_compare(v, op, *n), number_test(v));
      const std::string as_text = both(text, both(match, text_test(v)));
      return as_text == "false" ? as_number : parens(as_number + " || " + as_text);
    }
    text_arm = choose(text, text_form(v) + " " + o + " " + prefixed_literal(n->as_text),
                      constant(holds_text_number(op)));
    number_arm = number_compare(v, op, *n);
    plain_arm = v.text + " " + o + " " + n->query;
  }
  if (op == "=") {
    std::string out;
    if (text_arm != "false") out = both(text_arm, text_test(v));
    if (number_arm != "false") {
      const std::string arm = both(number_arm, number_test(v));
      out = out.empty() ? arm : out + " || " + arm;
    }
    return out.empty() ? std::string("false") : parens(out);
  }
  // An order holds as often as not: the kind test once, then the one
  // comparison of that kind. Not a text is a number, or NULL.
  const std::string number_side =
      number_arm == "true" ? is_set(v) : number_arm == plain_arm ? number_arm : both(is_set(v), number_arm);
  return "(" + text_test(v) + " ? " + text_arm + " : " + number_side + ")";
}

// Two columns: texts bytewise, numbers by value; a text against a number is
// read as a number where either column's affinity is numeric and SQL reads
// the text as one, else it stands above it.
std::string column_compare(const Val& a, std::string_view op, const Val& b) {
  const std::string o(op);
  const std::string plain = a.text + " " + o + " " + b.text;
  const std::string converts = [&] {
    const std::string na = numeric_affinity_test(a);
    const std::string nb = numeric_affinity_test(b);
    if (na == "false") return nb;
    if (nb == "false") return na;
    return "(" + na + " || " + nb + ")";
  }();
  std::string text_number = plain;  // a a text, b a number
  if (op == ">" || op == ">=") text_number = open_paren(plain) + " || " + a.text + " * 1 = null)";
  std::string number_text = plain;  // a a number, b a text
  if (op == "<" || op == "<=") number_text = open_paren(plain) + " || " + b.text + " * 1 = null)";
  text_number = choose(converts, parens(text_number), constant(holds_text_number(op)));
  number_text = choose(converts, parens(number_text), constant(holds_number_text(op)));
  const std::string a_text = "(" + text_test(b) + " ? " + parens(text_form(a) + " " + o + " " + text_form(b)) +
                             " : " + both(is_set(b), text_number) + ")";
  const std::string a_other = "(" + text_test(b) + " ? " + both(is_set(a), number_text) + " : " +
                              parens(is_set(a) + " && " + is_set(b) + " && " + plain) + ")";
  return "(" + text_test(a) + " ? " + a_text + " : " + a_other + ")";
}

// ---- the statement ----

enum class Side : std::uint8_t { From, Joined };

constexpr std::string_view kStarNote = "SELECT *: the result is the row nodes (their locators print)";

// A refusal where no query text keeps the statement's meaning.
std::unexpected<SqlError> meaning_refused(std::string_view construct, std::string_view why) {
  return unsupported("cannot translate " + std::string(construct) + " keeping its meaning: " + std::string(why));
}

constexpr std::string_view kNullNeverTrue = "a comparison with NULL is never true in SQL (IS NULL tests for NULL)";

bool same_aggregate(const SqlAggregate& a, const SqlAggregate& b) {
  if (a.kind != b.kind) return false;
  if (!a.argument || !b.argument) return !a.argument && !b.argument;
  return equal_ascii_nocase(a.argument->name, b.argument->name);
}

class Translator {
 public:
  explicit Translator(const SqlSelect& st) : st_(st) {}

  std::expected<Translation, SqlError> run() {
    if (st_.having && !st_.group_by) return unsupported("HAVING without GROUP BY (a whole-table group)");
    std::string tail;
    if (st_.join) {
      if (auto ok = join_head(); !ok) return std::unexpected(ok.error());
    }
    const bool counts_pairs = st_.join && !st_.group_by && !st_.distinct && st_.items.size() == 1 &&
                              st_.items.front().kind == SelectItem::Kind::Aggregate &&
                              st_.items.front().aggregate.kind == AggregateKind::CountStar;
    if (st_.where) {
      std::vector<std::uint32_t> terms = and_terms(*st_.where);
      if (st_.join) {
        // A term that reads one table's columns only filters that table's
        // rows before they are paired: an inner join keeps a pair exactly
        // where both rows pass their own terms, and the pairs never made
        // cost nothing. (A table joined with itself is read once on the
        // pairing road, so there the terms wait for the pairs; its pairs
        // are counted apart only where every term reads one side.)
        bool one_sided = true;
        for (std::uint32_t t : terms) one_sided = one_sided && one_side(t).has_value();
        if ((counts_pairs && one_sided) || !self_join()) {
          std::vector<std::uint32_t> from_terms;
          std::vector<std::uint32_t> joined_terms;
          std::vector<std::uint32_t> rest;
          for (std::uint32_t t : terms) {
            const std::optional<Side> side = one_side(t);
            (side == Side::From ? from_terms : side == Side::Joined ? joined_terms : rest).push_back(t);
          }
          direct_ = true;
          // Every term written once in source order first, so that the
          // first refusal is still the first in the SQL.
          for (std::uint32_t t : terms) {
            std::string scratch;
            if (auto ok = condition(scratch, t); !ok) return std::unexpected(ok.error());
          }
          for (int k = 0; k < 2; ++k) {
            const std::vector<std::uint32_t>& mine = k == 0 ? from_terms : joined_terms;
            if (mine.empty()) continue;
            std::string cond;
            if (auto ok = terms_condition(cond, mine); !ok) return std::unexpected(ok.error());
            (k == 0 ? from_filter_ : joined_filter_) = "[" + cond + "]";
          }
          direct_ = false;
          terms = std::move(rest);
        }
      }
      if (!terms.empty()) {
        std::string cond;
        if (auto ok = terms_condition(cond, terms); !ok) return std::unexpected(ok.error());
        where_ = std::move(cond);
      }
    }
    bool has_aggregate = false;
    for (const SelectItem& item : st_.items) has_aggregate |= item.kind == SelectItem::Kind::Aggregate;
    if (counts_pairs && !where_) return join_count();
    std::expected<void, SqlError> ok;
    if (st_.group_by)
      ok = grouping_path(tail);
    else if (has_aggregate)
      ok = single_aggregate_path(tail);
    else
      ok = plain_path(tail);
    if (!ok) return std::unexpected(ok.error());
    Translation result;
    if (auto src = source_to(result.text); !src) return std::unexpected(src.error());
    result.text += tail;
    result.notes = std::move(notes_);
    return result;
  }

 private:
  std::expected<Side, SqlError> resolve_side(const SqlColumn& column) const {
    if (!column.qualifier) {
      if (!st_.join) return Side::From;
      return unsupported("unqualified column '" + std::string(column.name) + "' in a JOIN (qualify it)");
    }
    const std::string_view q = *column.qualifier;
    if (equal_ascii_nocase(q, st_.from) || (st_.from_alias && equal_ascii_nocase(q, *st_.from_alias)))
      return Side::From;
    if (st_.join && (equal_ascii_nocase(q, st_.join->table) ||
                     (st_.join->alias && equal_ascii_nocase(q, *st_.join->alias))))
      return Side::Joined;
    return syntax("unknown table qualifier '" + std::string(q) + "'");
  }

  // A column as its row's field: a child of that name in any ASCII case
  // (JSON, YAML, SQLite), as SQLite reads a JSON value (a boolean as 1 or 0,
  // an object or an array as its JSON text), else a property (CSV, sheets):
  // as written, read by
  // name, or in any ASCII case, found among the row's properties. A row of
  // TEXT columns (CSV, TSV) reads an empty field as the empty text, as
  // sqlite3 imports it, where its property is none; a column its header
  // lacks refuses the run by name, as SQL refuses the statement.
  static std::expected<std::string, SqlError> row_column(const SqlColumn& column) {
    std::string test;
    if (auto ok = name_test_to(test, column.name); !ok) return std::unexpected(ok.error());
    std::string out = "( /" + test + ":::sql ?? ::";
    if (auto ok = render_name_to(out, column.name); !ok) return std::unexpected(ok.error());
    if (test.starts_with("(/")) out += " ?? ::" + test;
    const FoldedPattern header = ascii_folded(column.name);
    std::string written(column.name);
    if (column.qualifier) written = std::string(*column.qualifier) + "." + written;
    out += " ?? (::::affinity = \"TEXT\" ? (( /..::::columns == (/";
    if (header.caseless) out += "(?i)";
    out += "^" + header.body + "$/)) ? \"\" : " + refusal("no such column: ", written) + ") : null))";
    return out;
  }

  // A column as the query reads it: on the row's node; with a join, as a
  // field of the record its table's row gave the pair.
  std::expected<Val, SqlError> column(const SqlColumn& c) {
    auto side = resolve_side(c);
    if (!side) return std::unexpected(side.error());
    auto read = row_column(c);
    if (!read) return std::unexpected(read.error());
    auto aff = row_affinity(c);
    if (!aff) return std::unexpected(aff.error());
    if (!st_.join || direct_) return Val{std::move(*read), false, std::move(*aff)};
    std::vector<std::string>& reads = *side == Side::From ? from_reads_ : joined_reads_;
    const std::string record = *side == Side::From ? "$.a:c" : "$.b:c";
    const auto field = [&](std::string text) {
      std::size_t at = 0;
      while (at < reads.size() && reads[at] != text) ++at;
      if (at == reads.size()) reads.push_back(std::move(text));
      return record + std::to_string(at);
    };
    std::string value = field(std::move(*read));
    return Val{std::move(value), false, field(std::move(*aff))};
  }

  // The affinity of a column's cell: the SQLite file tells each cell's, a
  // CSV or TSV row its columns' (all TEXT, as sqlite3 imports such a file).
  static std::expected<std::string, SqlError> row_affinity(const SqlColumn& column) {
    std::string out = "( /";
    if (auto ok = name_test_to(out, column.name); !ok) return std::unexpected(ok.error());
    out += "::::affinity ?? ::::affinity)";
    return out;
  }

  bool same_column(const SqlColumn& a, const SqlColumn& b) const {
    if (!equal_ascii_nocase(a.name, b.name)) return false;
    auto sa = resolve_side(a);
    auto sb = resolve_side(b);
    return sa && sb && *sa == *sb;
  }

  // The ON condition: which column is the FROM table's, which the joined one's.
  std::expected<void, SqlError> join_head() {
    const SqlJoin& join = *st_.join;
    auto left = resolve_side(join.on_left);
    if (!left) return std::unexpected(left.error());
    auto right = resolve_side(join.on_right);
    if (!right) return std::unexpected(right.error());
    if (*left == *right) return unsupported("a JOIN whose ON condition does not compare the two tables");
    from_key_ = *left == Side::From ? &join.on_left : &join.on_right;
    joined_key_ = *left == Side::From ? &join.on_right : &join.on_left;
    return {};
  }

  // COUNT(*) of a JOIN: the pairs of rows whose keys SQL holds equal,
  // counted per key without making them. Each table's rows are counted by
  // key: texts apart from numbers by their JSON (a text's is quoted, a
  // number's reads as the number), NULL left out. A text that reads as a
  // number also meets the other table's numbers, counted apart ("g" 2 and 3:
  // this table's texts with that one's numbers, and the other way round).
  // A key that one table alone holds pairs with nothing: its product is
  // NULL and stays out of the sum, which a NULL would make a real.
  std::expected<Translation, SqlError> join_count() const {
    std::string parts;
    for (int side = 0; side < 2; ++side) {
      const bool from = side == 0;
      auto table = table_rows(from ? st_.from : st_.join->table);
      if (!table) return std::unexpected(table.error());
      const std::string& rows = *table;
      const std::string& filter = from ? from_filter_ : joined_filter_;
      auto key = row_column(from ? *from_key_ : *joined_key_);
      if (!key) return std::unexpected(key.error());
      const std::string s = from ? "0" : "1";
      auto aff = row_affinity(from ? *from_key_ : *joined_key_);
      if (!aff) return std::unexpected(aff.error());
      const Val v{*key, false, *aff};
      if (side) parts += "; ";
      parts += "( " + rows + filter + "[" + *key + " != null] @| group(\"k\", " + open_paren(*key) + " | json)) | count | %(s = " +
               s + "; g = 1; k = $.k; n = $_)); ";
      // A number meets a text only in a column of numeric affinity. Few
      // keys read as numbers: that test goes before the table's own terms.
      parts += "( " + rows + "[" + *key + " * 1 != null && " + parens(text_test(v) + " || " + numeric_affinity_test(v)) +
               "]" + filter + " @| group(\"g\", (" + text_test(v) + (from ? " ? 2 : 3" : " ? 3 : 2") +
               "); \"k\", " + *key + " * 1) | count | %(s = " + s + "; g = $.g; k = $.k; n = $_))";
    }
    Translation out;
    out.text = "= @(" + parts + ") | ... @| group(\"g\", $_:g; \"k\", $_:k) | (($_ | [$_:s = 0] | ($_:n)) * ($_ | [$_:s = 1] "
               "| ($_:n))) | [$_ != null] @| sum | ($_ ?? 0)";
    limit_to(out.text);
    return out;
  }

  // One row of a joined table: its side (0 for the FROM table), its key
  // and the record of its columns the statement reads.
  std::expected<std::string, SqlError> side_record(std::string_view table, const SqlColumn& key,
                                                   const std::vector<std::string>& reads,
                                                   std::string_view side) const {
    std::string name;
    if (auto ok = name_test_to(name, table); !ok) return std::unexpected(ok.error());
    // A row of the table, or of the one table a document is.
    const std::string test =
        self_join() ? "( \\" + name + " || \\{0}" + one_table_of(name, table) + ")" : "\\" + name;
    auto read = row_column(key);
    if (!read) return std::unexpected(read.error());
    auto aff = row_affinity(key);
    if (!aff) return std::unexpected(aff.error());
    const std::string numeric = numeric_affinity_test(Val{*read, false, *aff});
    std::string record = "%(";
    for (std::size_t i = 0; i < reads.size(); ++i) record += (i ? "; c" : "c") + std::to_string(i) + " = " + reads[i];
    if (reads.empty()) record += "c0 = null";
    record += ")";
    return "( " + test + " ? %(s = " + std::string(side) + "; v = " + *read + "; n = " + numeric + "; r = " + record +
           ") : null)";
  }

  // Whether the JOIN reads the FROM's table again (in any case).
  bool self_join() const {
    std::string from_test;
    std::string joined_test;
    return st_.join && name_test_to(from_test, st_.from) && name_test_to(joined_test, st_.join->table) &&
           from_test == joined_test;
  }

  // The table's rows; in a document that is one table (a CSV or TSV file, a
  // sheet: rows with no children of their own) and holds no table of that
  // name, that table's rows. Two tables of one statement are both found by
  // name, but a table joined with itself is the one table too. A document
  // that holds neither refuses the run naming the table, as SQL refuses the
  // statement, where an empty answer would say the table is empty. (The
  // refusal stands after the test that the table is missing, so a source
  // that holds it never reads it.)
  std::expected<std::string, SqlError> table_rows(std::string_view table) const {
    std::string test;
    if (auto ok = name_test_to(test, table); !ok) return std::unexpected(ok.error());
    const std::string refused = no_such_table(table);
    // A document of one table never holds two: the one of them it lacks
    // is refused, SQL's tables being found before their columns.
    const bool two = st_.join && !self_join();
    // Where the table is found, its own header is tested in the term that
    // asks whether it is missing (a mount of CSV files names each by its
    // file): a column a join names of the other table is that table's.
    // SQL finds both tables before any column: the other table missing is
    // what is refused, so the header waits for it.
    std::optional<Side> only;
    std::string other;
    if (two) {
      only = equal_ascii_nocase(table, st_.from) ? Side::From : Side::Joined;
      if (!name_test_to(other, *only == Side::From ? st_.join->table : st_.from)) other.clear();
    }
    const std::string own = header_terms(only);
    std::string denied = test;
    if (!own.empty()) denied += "[" + (other.empty() ? own : "!( /../" + other + ") || " + own) + "]";
    return "( /" + test + "|/{0}[!( /" + denied + ") && ((" + one_table_named(table, two) +
           (two || own.empty() ? std::string() : " && " + own) + ") || " + refused + ")])/*";
  }

  // The columns the statement names from a table (`only` one side's, in a
  // join of two), each tested against its header (`::::columns`, a CSV
  // file's or a database table's) before any row is read: a column it lacks
  // refuses the run by name, as SQL refuses the statement, though no row
  // reaches the term naming it. (An alias of the select list, which ORDER
  // BY, GROUP BY and HAVING may name, is no column.)
  std::string header_terms(std::optional<Side> only = std::nullopt) const {
    std::vector<const SqlColumn*> named;
    const auto note = [&](const SqlColumn& c) {
      if (only) {
        const auto side = resolve_side(c);
        if (!side || *side != *only) return;
      }
      for (const SqlColumn* seen : named)
        if (equal_ascii_nocase(seen->name, c.name) && seen->qualifier.has_value() == c.qualifier.has_value() &&
            (!c.qualifier || equal_ascii_nocase(*seen->qualifier, *c.qualifier)))
          return;
      named.push_back(&c);
    };
    const auto not_alias = [&](const SqlColumn& c) {
      if (c.qualifier) return true;
      for (const SelectItem& item : st_.items)
        if (item.alias && equal_ascii_nocase(*item.alias, c.name)) return false;
      return true;
    };
    for (const SelectItem& item : st_.items) {
      if (item.kind == SelectItem::Kind::Column) note(item.column);
      if (item.kind == SelectItem::Kind::Aggregate && item.aggregate.argument) note(*item.aggregate.argument);
    }
    if (st_.join) {
      note(st_.join->on_left);
      note(st_.join->on_right);
    }
    const auto leaf_columns = [&](std::optional<std::uint32_t> root, bool aliases) {
      if (!root) return;
      std::vector<std::uint32_t> pending{*root};
      while (!pending.empty() && pending.size() < 100000) {
        const SqlPredicate& node = st_.nodes[pending.back()];
        pending.pop_back();
        if (node.kind == PredicateKind::And || node.kind == PredicateKind::Or) {
          pending.push_back(node.left);
          pending.push_back(node.right);
          continue;
        }
        if (node.kind == PredicateKind::Not) {
          pending.push_back(node.left);
          continue;
        }
        const SqlLeaf& leaf = st_.leaves[node.left];
        if (node.kind == PredicateKind::AggregateCompare) {
          if (leaf.aggregate.argument && (!aliases || not_alias(*leaf.aggregate.argument)))
            note(*leaf.aggregate.argument);
          continue;
        }
        if (!aliases || not_alias(leaf.column)) note(leaf.column);
        if (node.kind == PredicateKind::Compare && leaf.value.kind == SqlValue::Kind::Column &&
            (!aliases || not_alias(leaf.value.column)))
          note(leaf.value.column);
      }
    };
    leaf_columns(st_.where, false);
    leaf_columns(st_.having, true);
    if (st_.group_by && not_alias(*st_.group_by)) note(*st_.group_by);
    if (st_.order_by && not_alias(st_.order_by->column)) note(st_.order_by->column);
    if (named.empty()) return {};
    std::string out = "(!(::::columns != null) || (";
    for (std::size_t i = 0; i < named.size(); ++i) {
      const SqlColumn& c = *named[i];
      const FoldedPattern p = ascii_folded(c.name);
      std::string written(c.name);
      if (c.qualifier) written = std::string(*c.qualifier) + "." + written;
      if (i) out += " && ";
      out += std::string("(::::columns == (/") + (p.caseless ? "(?i)" : "") + "^" + p.body + "$/) || " +
             refusal("no such column: ", written) + " = \"\")";
    }
    return out + "))";
  }

  // The condition on the root that it is one table (rows with no children
  // of their own) going by the name, or by none (a text read without a
  // file name) unless `named`: two tables of a join are never one.
  static std::string one_table_named(std::string_view table, bool named = false) {
    const FoldedPattern p = ascii_folded(table);
    return std::string("( !( /*/*) && !( /*<scalar>) && (") + (named ? "::::table != null && " : "!(::::table != null) || ") +
           "::::table == (/" + (p.caseless ? "(?i)" : "") + "^" + p.body + "$/)))";
  }

  // A condition that refuses the run with SQLite's words for a missing
  // table.
  static std::string no_such_table(std::string_view table) {
    return refusal("no such table: ", table) + " = \"\"";
  }

  // A text whose reading refuses the run with SQLite's words. The name is
  // written with the characters that would end the message or its text
  // (quotes, braces, '$', backslashes, controls) as '?'.
  static std::string refusal(std::string_view words, std::string_view what) {
    std::string name = excerpt(what);
    for (char& c : name) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7F || c == '"' || c == '\'' || c == '\\' || c == '$' || c == '{' || c == '}' || c == '`') c = '?';
    }
    return "\"${null:?" + std::string(words) + name + "}\"";
  }

  // The condition on the root that it is the one table, holding none named so.
  static std::string one_table_of(const std::string& test, std::string_view table) {
    return "[!( /" + test + ") && " + one_table_named(table) + "]";
  }

  std::expected<void, SqlError> source_to(std::string& out) const {
    if (!st_.join) {
      auto rows = table_rows(st_.from);
      if (!rows) return std::unexpected(rows.error());
      out += *rows;
      if (where_) out += "[" + *where_ + "]";
      return {};
    }
    auto rows = table_rows(st_.from);
    if (!rows) return std::unexpected(rows.error());
    out += *rows;
    const std::string from_rows = out;
    // A hash join: the rows of both tables, grouped by their key, then each
    // group's rows of one table paired with its rows of the other, in the
    // registers a and b. (A union of one table with itself is that table.)
    // Group 1 pairs keys of one kind: texts bytewise, numbers by value.
    // Groups 2 and 3 pair a text with a number where SQL reads the text as
    // one, the number's column being of numeric affinity: 2 a FROM text with
    // a joined number, 3 the other way round. A NULL key is no group key, so
    // it pairs with nothing.
    auto joined_rows = table_rows(st_.join->table);
    if (!joined_rows) return std::unexpected(joined_rows.error());
    const std::string& joined = *joined_rows;
    if (joined != from_rows) out += from_filter_ + " || " + joined + joined_filter_;
    auto from_side = side_record(st_.from, *from_key_, from_reads_, "0");
    if (!from_side) return std::unexpected(from_side.error());
    auto joined_side = side_record(st_.join->table, *joined_key_, joined_reads_, "1");
    if (!joined_side) return std::unexpected(joined_side.error());
    out += " | @(" + *from_side + "; " + *joined_side + ") | ... | [$_ != null]";
    out += " | %(s = $_:s; r = $_:r; v = $_:v; n = $_:n; t = " + parens(text_test(Val{"$_:v", false, ""})) + ")";
    out += " | @(%(g = 1; s = $_:s; r = $_:r; k = ($_:t ? \"~${$_:v}\" : $_:v)); "
           "%(g = (($_:t && $_:s = 0 || !($_:t) && $_:s = 1) ? 2 : 3); s = $_:s; r = $_:r; k = (($_:t || $_:n) ? $_:v * 1 : null))) | ...";
    out += " @| group(\"g\", $_:g; \"k\", $_:k)";
    out += " | ($_ | [$_:s = 1] | ($_:r)) | .lb | ($_ | [$_:s = 0] | ($_:r)) | ... | .a | ($.lb) | ... | .b";
    if (where_) out += " | [" + *where_ + "]";
    return {};
  }

  // One leaf condition, or under an odd number of NOTs (`negated`) its
  // negation; either fails on a NULL it reads.
  std::expected<void, SqlError> leaf(std::string& out, const SqlPredicate& node, bool negated) {
    const SqlLeaf& leaf = st_.leaves[node.left];
    if (node.kind == PredicateKind::AggregateCompare)
      return unsupported("an aggregate in WHERE (SQL puts it in HAVING)");
    auto v = column(leaf.column);
    if (!v) return std::unexpected(v.error());
    switch (node.kind) {
      case PredicateKind::Compare: {
        if (leaf.value.kind == SqlValue::Kind::Null) {
          return meaning_refused("'" + std::string(leaf.column.name) + " " + std::string(leaf.op) + " NULL'",
                                 kNullNeverTrue);
        }
        const std::string_view op = negated ? negated_op(leaf.op) : leaf.op;
        return value_compare_to(out, *v, op, leaf.value);
      }
      case PredicateKind::Like: {
        const std::string_view pattern = leaf.pattern;
        std::string_view inner = pattern;
        while (!inner.empty() && inner.front() == '%') inner.remove_prefix(1);
        while (!inner.empty() && inner.back() == '%') inner.remove_suffix(1);
        if (inner.find_first_of("%_") != std::string_view::npos)
          return unsupported("LIKE pattern '" + excerpt(pattern) + "' (only simple %x%, x%, %x forms translate)");
        const bool starts = !pattern.empty() && pattern.front() == '%';
        const bool ends = !pattern.empty() && pattern.back() == '%';
        const FoldedPattern p = ascii_folded(inner);
        if (negated) out += is_set(*v) + " && ";
        // LIKE reads a value as SQL writes it: a real as SQL's text of it
        // (75.0, 0.3, 1.0e+20), where the query's text of the number is
        // its shortest (75, 0.30000000000000004, 1e+20).
        out += "(" + text_test(*v) + " ? " + v->text + " : " + open_paren(v->text) + " | tesk) *= \"!float\" ? " +
               sql_real_text(v->text) + " : " + v->text + ")";
        out += negated ? " !== (/" : " == (/";
        if (p.caseless) out += "(?i)";
        if (!starts) out += '^';
        out += p.body;
        // \z, not $: "$" also matches before a final line feed.
        if (!ends) out += "\\z";
        // An empty regex literal does not read back; "^" matches every text.
        if (out.ends_with("(/")) out += '^';
        out += "/)";
        return {};
      }
      case PredicateKind::IsNull:
        out += leaf.is_null != negated ? is_unset(*v) : is_set(*v);
        return {};
      case PredicateKind::In: {
        std::vector<const SqlValue*> values;
        for (const SqlValue& value : leaf.values)
          if (value.kind != SqlValue::Kind::Null) values.push_back(&value);
        if (negated && values.size() != leaf.values.size()) {
          return meaning_refused("NOT over '" + std::string(leaf.column.name) + " IN (…)'",
                                 "a NULL in the list makes NOT IN never true in SQL");
        }
        if (values.empty()) return meaning_refused("'" + std::string(leaf.column.name) + " IN (NULL)'", kNullNeverTrue);
        // IN over integers that every equal number writes as they are: one
        // match of the value's text against all of them, and the kind test
        // once, where an equality each would read the value again for each.
        // A short list only: the pattern stays small.
        constexpr std::size_t kMatchedAtOnce = 16;
        if (!negated && values.size() > 1 && values.size() <= kMatchedAtOnce && !v->keyed) {
          std::string alternatives;
          for (const SqlValue* value : values) {
            if (value->kind != SqlValue::Kind::Num) {
              alternatives.clear();
              break;
            }
            auto n = number_literal(*value);
            if (!n) return std::unexpected(n.error());
            if (!canonical_integer(n->query) || n->query != n->as_text) {
              alternatives.clear();
              break;
            }
            if (!alternatives.empty()) alternatives += '|';
            alternatives += n->query;
          }
          if (!alternatives.empty()) {
            const std::string text = text_affinity_test(*v);
            out += both(v->text + " == (/^(?:" + alternatives + ")\\z/)",
                        text == "false" ? number_test(*v) : "(" + text + " || " + number_test(*v) + ")");
            return {};
          }
        }
        // IN holds where one equality does; NOT IN where every one fails.
        std::string terms;
        for (std::size_t i = 0; i < values.size(); ++i) {
          if (i) terms += negated ? " && " : " || ";
          if (auto ok = value_compare_to(terms, *v, negated ? "!=" : "=", *values[i]); !ok) return ok;
        }
        out += negated ? terms : parens(terms);
        return {};
      }
      default: break;
    }
    return {};
  }

  std::expected<void, SqlError> value_compare_to(std::string& out, const Val& v, std::string_view op,
                                                 const SqlValue& value) {
    if (value.kind == SqlValue::Kind::Column) {
      auto other = column(value.column);
      if (!other) return std::unexpected(other.error());
      out += column_compare(v, op, *other);
      return {};
    }
    auto text = literal_compare(v, op, value);
    if (!text) return std::unexpected(text.error());
    out += *text;
    return {};
  }

  // A WHERE condition as query text. The tree is walked with an explicit
  // stack (a long OR chain nests as deep as it is long); leaves are written
  // left to right, so the first error comes in source order. NOT is carried
  // down to the leaves (De Morgan), each leaf written for the value it needs.
  std::expected<void, SqlError> condition(std::string& out, std::uint32_t root) {
    struct Visit {
      std::uint32_t node;
      std::uint8_t stage;
      bool negated;
    };
    std::vector<Visit> stack;
    stack.push_back({root, 0, false});
    while (!stack.empty()) {
      Visit& v = stack.back();
      const SqlPredicate& node = st_.nodes[v.node];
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
          const bool negated = v.negated;
          stack.pop_back();
          std::string piece;
          if (auto ok = leaf(piece, node, negated); !ok) return ok;
          // "(/" would open a regex literal, "((!" a node-id anchor.
          if (!out.empty() && out.back() == '(' && !piece.empty() && (piece.front() == '/' || piece.front() == '!'))
            out += ' ';
          out += piece;
          break;
        }
      }
    }
    return {};
  }

  // The terms of a condition's top AND chain, in source order.
  std::vector<std::uint32_t> and_terms(std::uint32_t root) const {
    std::vector<std::uint32_t> terms;
    std::uint32_t at = root;
    while (st_.nodes[at].kind == PredicateKind::And) {
      terms.push_back(st_.nodes[at].right);
      at = st_.nodes[at].left;
    }
    terms.push_back(at);
    std::reverse(terms.begin(), terms.end());
    return terms;
  }

  // The one table whose columns a condition reads, if it reads one only.
  std::optional<Side> one_side(std::uint32_t root) const {
    std::optional<Side> found;
    bool mixed = false;
    const auto note = [&](const SqlColumn& c) {
      const auto side = resolve_side(c);
      if (!side || (found && *found != *side)) mixed = true;
      if (side) found = *side;
    };
    std::vector<std::uint32_t> stack{root};
    while (!stack.empty()) {
      const SqlPredicate& node = st_.nodes[stack.back()];
      stack.pop_back();
      switch (node.kind) {
        case PredicateKind::And:
        case PredicateKind::Or:
          stack.push_back(node.left);
          stack.push_back(node.right);
          break;
        case PredicateKind::Not: stack.push_back(node.left); break;
        case PredicateKind::AggregateCompare: mixed = true; break;
        default: {
          const SqlLeaf& leaf = st_.leaves[node.left];
          note(leaf.column);
          if (node.kind == PredicateKind::Compare && leaf.value.kind == SqlValue::Kind::Column) note(leaf.value.column);
          for (const SqlValue& v : leaf.values)
            if (v.kind == SqlValue::Kind::Column) note(v.column);
          break;
        }
      }
    }
    if (mixed) return std::nullopt;
    return found;
  }

  // 0 for a term that keeps few rows (an equality, IN, IS NULL), 1 for
  // LIKE, 2 for the rest; NOT turns what a leaf keeps around.
  std::size_t selectivity_class(std::uint32_t term) const {
    bool negated = false;
    while (st_.nodes[term].kind == PredicateKind::Not) {
      negated = !negated;
      term = st_.nodes[term].left;
    }
    const SqlPredicate& node = st_.nodes[term];
    switch (node.kind) {
      case PredicateKind::Compare: return (st_.leaves[node.left].op == "=") != negated ? 0 : 2;
      case PredicateKind::In: return negated ? 2 : 0;
      case PredicateKind::IsNull: return st_.leaves[node.left].is_null != negated ? 0 : 2;
      case PredicateKind::Like: return negated ? 2 : 1;
      default: return 2;
    }
  }

  // The terms of a WHERE condition's top AND chain, written cheapest
  // first: AND is not ordered in SQL, and a term that fails spares the
  // rest. A kind test, which reads a value's JSON, costs most; a text the
  // value is written into comes next.
  std::expected<void, SqlError> terms_condition(std::string& out, const std::vector<std::uint32_t>& terms) {
    if (terms.size() == 1) return condition(out, terms.front());
    std::vector<std::string> pieces(terms.size());
    std::vector<std::size_t> costs(terms.size());
    const auto count = [](std::string_view text, std::string_view part) {
      std::size_t n = 0;
      for (std::size_t i = text.find(part); i != std::string_view::npos; i = text.find(part, i + part.size())) ++n;
      return n;
    };
    for (std::size_t i = 0; i < terms.size(); ++i) {
      if (auto ok = condition(pieces[i], terms[i]); !ok) return ok;
      costs[i] = 8 * count(pieces[i], " | json) == ") + 2 * count(pieces[i], "${") + count(pieces[i], "::");
      // The term that fails most rows first, by the usual guesses: an
      // equality (or IN, IS NULL) keeps few rows, LIKE more, an order or
      // anything else about half. How dear a term is decides within each.
      costs[i] += selectivity_class(terms[i]) * 1'000'000;
    }
    std::vector<std::size_t> order(terms.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return costs[a] < costs[b]; });
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i) out += " && ";
      out += pieces[order[i]];
    }
    return {};
  }

  // An aggregate over its argument's values as SQL reads them: SUM and AVG
  // read a text as a number (0 where it is none), MIN and MAX order as ORDER
  // BY does; NULLs count for nothing.
  std::expected<void, SqlError> aggregate_argument_check(const SqlAggregate& agg) const {
    if (agg.argument || agg.kind == AggregateKind::CountStar) return {};
    const std::string_view name = agg.kind == AggregateKind::Sum   ? "SUM"
                                  : agg.kind == AggregateKind::Avg ? "AVG"
                                  : agg.kind == AggregateKind::Min ? "MIN"
                                                                   : "MAX";
    return unsupported(std::string(name) + "(*) (SQL aggregates a column: " + std::string(name) + "(x))");
  }

  void limit_to(std::string& out) const {
    if (!st_.limit) return;
    out += " @| [..";
    out += *st_.limit;
    out += ']';
  }

  // Stable sorts keep SQL's order; DESC turns the sorted stream around (a
  // keyed sort keeps the rows, where the reverse stage would answer names).
  void order_to(std::string& out, const std::string& key) const {
    out += " @| sort_by(" + key + ")";
    if (st_.order_by->descending) out += " @| sort_by(-$ord)";
  }

  // The output record, one field per select item; a record holds a name once.
  std::expected<void, SqlError> fields_to(std::string& out,
                                          const std::vector<std::pair<std::string, std::string>>& fields) const {
    out += " | %(";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (fields[j].first == fields[i].first)
          return unsupported("the output column '" + excerpt(fields[i].first) + "' twice (name one with AS)");
      }
      if (i) out += "; ";
      out += render_string(fields[i].first) + " = " + fields[i].second;
    }
    out += ')';
    return {};
  }

  std::string item_name(const SelectItem& item) const {
    if (item.alias) return std::string(*item.alias);
    if (item.kind == SelectItem::Kind::Aggregate) return std::string(aggregate_output_name(item.aggregate.kind));
    const SqlColumn& c = item.column;
    auto side = resolve_side(c);
    if (side && *side == Side::Joined) return std::string(*c.qualifier) + "." + std::string(c.name);
    return std::string(c.name);
  }

  std::expected<void, SqlError> plain_path(std::string& out) {
    std::optional<SqlColumn> order;
    if (st_.order_by) {
      // ORDER BY names an output column's alias before a table's column.
      order = st_.order_by->column;
      if (!order->qualifier) {
        for (const SelectItem& item : st_.items) {
          if (item.kind == SelectItem::Kind::Column && item.alias && equal_ascii_nocase(*item.alias, order->name)) {
            order = item.column;
            break;
          }
        }
      }
    }
    if (st_.distinct) {
      if (st_.items.size() > 1) return unsupported("SELECT DISTINCT translates for a single column");
      const SelectItem& item = st_.items.front();
      if (item.kind == SelectItem::Kind::AllColumns) return unsupported("SELECT DISTINCT *");
      if (order && !same_column(*order, item.column)) {
        return meaning_refused("SELECT DISTINCT … ORDER BY another column",
                               "SQL orders each distinct value by any one of its rows");
      }
      auto v = column(item.column);
      if (!v) return std::unexpected(v.error());
      // Distinct by the value's JSON (a text's is quoted, a number's reads
      // as the number), which costs less than the order's key; then only the
      // distinct rows are sorted. The first row of each value stays, as a
      // stable sort before would have kept it.
      // The JSON goes into a text that reads as no number: two integers past
      // 2^53 would be equal as numbers read from their digits.
      out += " @| unique_by(\"~${" + v->text + " | json}\")";
      if (order) order_to(out, sort_key(*v));
      out += " | " + parens(v->text);
      limit_to(out);
      return {};
    }
    if (order) {
      auto key = column(*order);
      if (!key) return std::unexpected(key.error());
      order_to(out, sort_key(*key));
    }
    limit_to(out);
    if (st_.items.size() == 1 && st_.items.front().kind == SelectItem::Kind::AllColumns) {
      if (st_.join) {
        return meaning_refused("SELECT * with a JOIN",
                               "the result would be the FROM table's rows, without the joined table's columns");
      }
      notes_.emplace_back(kStarNote);
      return {};
    }
    std::vector<std::pair<std::string, std::string>> fields;
    for (const SelectItem& item : st_.items) {
      if (item.kind == SelectItem::Kind::AllColumns) return unsupported("mixing * with named columns");
      auto v = column(item.column);
      if (!v) return std::unexpected(v.error());
      fields.emplace_back(item_name(item), std::move(v->text));
    }
    return fields_to(out, fields);
  }

  // The argument's value on the topic, as SUM and AVG read it: a number as
  // it is; a text that spells an integer (blanks around it) as that integer;
  // any other text as the number its longest numeric prefix reads as, 0
  // without one, and as a real: a sum that met a real or such a text is a
  // real.
  std::expected<std::string, SqlError> numeric_argument(const SqlAggregate& agg) {
    auto v = column(*agg.argument);
    if (!v) return std::unexpected(v.error());
    const std::string& x = v->text;
    static constexpr std::string_view kBlank = "[\\t-\\r ]";
    return "(" + text_test(*v) + " ? " + open_paren(x) + " == (/^" + std::string(kBlank) + "*[+-]?[0-9]+" +
           std::string(kBlank) + "*\\z/) ? " + open_paren(x) + " | s/^" + std::string(kBlank) + "*([+-]?[0-9]+)" +
           std::string(kBlank) + "*\\z/${1}/) * 1 : ((" + x + " | s/^" + std::string(kBlank) +
           "*([+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?)?.*\\z/${1}/s) * 1 ?? 0) * 1.0) : " + x +
           ")";
  }

  std::expected<void, SqlError> single_aggregate_path(std::string& out) {
    if (st_.items.size() > 1) return unsupported("mixing aggregates and columns without GROUP BY");
    if (st_.distinct) return unsupported("SELECT DISTINCT with an aggregate");
    const SqlAggregate& agg = st_.items.front().aggregate;
    if (auto ok = aggregate_argument_check(agg); !ok) return ok;
    if (agg.kind == AggregateKind::CountStar) {
      out += " @| count";
    } else {
      auto v = column(*agg.argument);
      if (!v) return std::unexpected(v.error());
      switch (agg.kind) {
        case AggregateKind::Count: out += " | [" + is_set(*v) + "] @| count"; break;
        case AggregateKind::Sum:
        case AggregateKind::Avg: {
          auto arg = numeric_argument(agg);
          if (!arg) return std::unexpected(arg.error());
          out += " | [" + is_set(*v) + "] | " + *arg + (agg.kind == AggregateKind::Sum ? " @| sum" : " @| mean");
          break;
        }
        default:
          // The least or greatest value; the column reading of what is left
          // is one record even when no row is, so no row still answers NULL.
          out += " | " + parens(v->text) + (agg.kind == AggregateKind::Min ? " @| min_by(" : " @| max_by(") +
                 extremum_key() + ") @| first | %(m = $_) @| % | ($_:m)";
          break;
      }
    }
    // One row: ORDER BY leaves it as it is.
    limit_to(out);
    return {};
  }

  std::expected<void, SqlError> grouping_path(std::string& out) {
    if (st_.distinct) return unsupported("SELECT DISTINCT with GROUP BY");
    const SelectItem* aggregate = nullptr;
    std::size_t aggregates = 0;
    for (const SelectItem& item : st_.items) {
      if (item.kind == SelectItem::Kind::Aggregate) {
        ++aggregates;
        aggregate = &item;
      }
    }
    if (aggregates != 1) return unsupported("GROUP BY translates with exactly one aggregate in the select list");
    const SqlColumn& key_column = *st_.group_by;
    std::optional<std::string_view> key_alias;
    for (const SelectItem& item : st_.items) {
      if (item.kind == SelectItem::Kind::AllColumns) return unsupported("SELECT * with GROUP BY");
      if (item.kind != SelectItem::Kind::Column) continue;
      if (!equal_ascii_nocase(item.column.name, key_column.name))
        return unsupported("the non-aggregate column '" + std::string(item.column.name) + "' is not the GROUP BY key");
      key_alias = item.alias;
    }
    const SqlAggregate& agg = aggregate->aggregate;
    if (auto ok = aggregate_argument_check(agg); !ok) return ok;
    auto key = column(key_column);
    if (!key) return std::unexpected(key.error());

    // The topic each row brings to its group.
    std::optional<Val> arg;
    if (agg.argument) {
      auto v = column(*agg.argument);
      if (!v) return std::unexpected(v.error());
      arg = std::move(*v);
    }
    switch (agg.kind) {
      case AggregateKind::CountStar: break;
      case AggregateKind::Count: out += " | " + open_paren(is_set(*arg)) + " ? 1 : 0)"; break;
      case AggregateKind::Sum:
      case AggregateKind::Avg: {
        auto n = numeric_argument(agg);
        if (!n) return std::unexpected(n.error());
        out += " | " + open_paren(is_set(*arg)) + " ? " + *n + " : null)";
        break;
      }
      default: out += " | " + parens(arg->text); break;
    }
    // A HAVING on the key converts its literal by the key column's affinity,
    // the same for every row of a group.
    out += " @| group(\"key\", " + sort_key(*key);
    // (A NULL would be no group key: none is "".)
    if (st_.having) out += "; \"aff\", " + open_paren(key->aff) + " ?? \"\")";
    out += ")";
    switch (agg.kind) {
      case AggregateKind::CountStar: out += " | count"; break;
      case AggregateKind::Count: out += " | sum"; break;
      // A NULL left in would make the sum of integers a float.
      case AggregateKind::Sum: out += " | (($_ | ... | [$_ != null]) @| sum)"; break;
      case AggregateKind::Avg: out += " | mean"; break;
      default:
        // A group of NULLs keeps no row: its extremum is NULL.
        out += agg.kind == AggregateKind::Min ? " | min_by(" : " | max_by(";
        out += extremum_key() + ") | ($_ = @() ? @(null) : $_) | first";
        break;
    }
    out += " | .agg";

    const std::string_view agg_name = aggregate->alias ? *aggregate->alias : std::string_view{};
    const std::string_view key_name = key_alias ? *key_alias : key_column.name;
    const Val key_reg{"$.key", true, st_.having ? "$.aff" : ""};
    const Val agg_reg{"$.agg", false, "",
                      agg.kind == AggregateKind::Count || agg.kind == AggregateKind::CountStar ? Val::Holds::Number
                      : agg.kind == AggregateKind::Sum || agg.kind == AggregateKind::Avg     ? Val::Holds::NumberOrNull
                                                                                               : Val::Holds::Any};
    if (st_.having) {
      out += " | [";
      if (auto ok = having_to(out, *st_.having, agg, agg_name, key_column.name, key_name, key_reg, agg_reg); !ok)
        return ok;
      out += ']';
    }
    if (st_.order_by) {
      const SqlColumn& o = st_.order_by->column;
      if (!agg_name.empty() && equal_ascii_nocase(o.name, agg_name)) {
        order_to(out, sort_key(agg_reg));
      } else if (equal_ascii_nocase(o.name, key_column.name) || equal_ascii_nocase(o.name, key_name)) {
        order_to(out, key_reg.text);
      } else {
        return meaning_refused("ORDER BY '" + excerpt(o.name) + "' after GROUP BY",
                               "SQL orders each group by one of its rows, not by the group key or the aggregate");
      }
    }
    limit_to(out);
    std::vector<std::pair<std::string, std::string>> fields;
    for (const SelectItem& item : st_.items) {
      fields.emplace_back(item_name(item), item.kind == SelectItem::Kind::Aggregate ? agg_reg.text : unkeyed(key_reg));
    }
    return fields_to(out, fields);
  }

  std::expected<void, SqlError> having_literal_to(std::string& out, const Val& left, std::string_view op,
                                                  const SqlValue& value) const {
    switch (value.kind) {
      case SqlValue::Kind::Column: return unsupported("HAVING compares against a literal");
      case SqlValue::Kind::Null: return meaning_refused("a HAVING comparison with NULL", kNullNeverTrue);
      default: break;
    }
    auto text = literal_compare(left, op, value);
    if (!text) return std::unexpected(text.error());
    out += *text;
    return {};
  }

  std::expected<void, SqlError> having_to(std::string& out, std::uint32_t root, const SqlAggregate& agg,
                                          std::string_view agg_name, std::string_view group_name,
                                          std::string_view key_name, const Val& key_reg, const Val& agg_reg) const {
    const SqlPredicate& node = st_.nodes[root];
    const SqlLeaf& leaf = st_.leaves[node.left];
    if (node.kind == PredicateKind::Compare) {
      const std::string_view name = leaf.column.name;
      const std::string_view agg_register = agg_name.empty() ? aggregate_output_name(agg.kind) : agg_name;
      const Val* left = nullptr;
      if (equal_ascii_nocase(name, agg_register))
        left = &agg_reg;
      else if (equal_ascii_nocase(name, group_name) || equal_ascii_nocase(name, key_name))
        left = &key_reg;
      else
        return unsupported("the HAVING column '" + std::string(name) + "' (name the aggregate or the group key)");
      return having_literal_to(out, *left, leaf.op, leaf.value);
    }
    if (node.kind == PredicateKind::AggregateCompare) {
      if (!same_aggregate(leaf.aggregate, agg))
        return unsupported("HAVING refers to an aggregate not in the select list");
      return having_literal_to(out, agg_reg, leaf.op, leaf.value);
    }
    return unsupported("HAVING translates for a single comparison");
  }

  const SqlSelect& st_;
  std::vector<std::string> notes_;
  std::optional<std::string> where_;
  // With a join: the WHERE terms that read one table only, as that table's
  // row filter ("[...]" or empty); `direct_` while they are written.
  std::string from_filter_;
  std::string joined_filter_;
  bool direct_ = false;
  // With a join: the reads of each table's columns, in first-use order.
  std::vector<std::string> from_reads_;
  std::vector<std::string> joined_reads_;
  const SqlColumn* from_key_ = nullptr;
  const SqlColumn* joined_key_ = nullptr;
};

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
  return Translator(*parsed).run();
}

}  // namespace vesko::sql
