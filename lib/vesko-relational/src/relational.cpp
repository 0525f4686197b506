/*
 * Writes SQL conditions from values and builds a RelationalModel that reads through a shared
 * RelationalSource. quote_literal decides what can be written: its nullopt makes conditions_text
 * give up, where_clause return no clause, and the reader from in_list return an error. with_source
 * ties the whole-table read and that keyed read to the same source. open_refs stands apart and
 * turns a JSON refs document into pairs of field and container.
 */
#include "vesko-relational/src/relational.hpp"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vesko::relational {

// A double quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier
// early.
std::string quote_ident(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

namespace {

// The shortest text that reads back to the float, always with a fraction or
// an exponent; exponent form from 1e16 and below 1e-4.
std::string float_literal(double f) {
  char buf[64];
  const double mag = std::fabs(f);
  // Zero lies below 1e-4, so it is excluded by hand and comes out as 0.0. Keeping the fixed form
  // between the two bounds also keeps its text short enough for buf; 1e300 written out would not
  // fit.
  const bool exponent = f != 0.0 && (mag >= 1e16 || mag < 1e-4);
  const auto res = exponent ? std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific)
                            : std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  std::string out(buf, res.ptr);
  if (exponent) {
    // "1e+16" -> "1e16", "1.5e-07" -> "1.5e-7".
    const auto e = out.find('e');
    std::string mant = out.substr(0, e);
    std::string exp = out.substr(e + 1);
    bool negative = false;
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      negative = exp[0] == '-';
      exp.erase(0, 1);
    }
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    // The sign is put back only after the leading zeros are gone, and a plus is dropped.
    return mant + "e" + (negative ? "-" : "") + exp;
  }
  // The shortest fixed form of 3.0 is "3", which SQL would read as an integer; it becomes "3.0".
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace

// Callers must handle nullopt: besides the refusals below, a value that is not an integer, float
// or text has no literal here.
std::optional<std::string> quote_literal(const Value& v) {
  if (v.is_int()) return std::to_string(v.int_value());
  if (v.is_float()) {
    // Must come before float_literal, which works on digits and has no form for NaN or infinity.
    if (!std::isfinite(v.float_value())) return std::nullopt;
    return float_literal(v.float_value());
  }
  if (v.is_text()) {
    const std::string_view t = v.text();
    // Some SQL dialects read a backslash in a string as an escape and others as itself, so no
    // single literal suits both. Such text is refused, not escaped.
    if (t.find('\\') != std::string_view::npos || t.find('\0') != std::string_view::npos) return std::nullopt;
    std::string out = "'";
    for (char c : t) {
      // it's becomes 'it''s'.
      if (c == '\'') out.push_back('\'');
      out.push_back(c);
    }
    out.push_back('\'');
    return out;
  }
  return std::nullopt;
}

// Works all or nothing: one unknown column or unwritable value drops the whole text, so a partial
// filter is not returned. With quote_ident, a = 1 and b = x give "a" = 1 AND "b" = 'x'.
std::optional<std::string> conditions_text(const TableSpec& table, std::span<const RelCondition> conditions,
                                           QuoteIdent quote) {
  if (conditions.empty()) return std::nullopt;
  std::string out;
  for (const RelCondition& c : conditions) {
    if (c.column >= table.columns.size()) return std::nullopt;
    auto literal = quote_literal(c.value);
    if (!literal) return std::nullopt;
    if (!out.empty()) out += " AND ";
    out += quote(table.columns[c.column]) + " = " + *literal;
  }
  return out;
}

// An empty string means an unfiltered query, both for no conditions and for conditions that could
// not be written. A caller that needs exact matches has to compare the rows itself.
std::string where_clause(const TableSpec& table, std::span<const RelCondition> conditions, QuoteIdent quote) {
  auto text = conditions_text(table, conditions, quote);
  return text ? " WHERE " + *text : std::string();
}

std::optional<Value> compared_number(const Value& v) {
  auto n = value::as_number(v);
  // Only a number read from text is refused for being infinite or NaN; a float value that is
  // already so passes through.
  if (n && v.is_text() && n->is_float() && !std::isfinite(n->float_value())) return std::nullopt;
  return n;
}

// Below 2^53 a double holds every integer exactly. The bound itself is left out, because 2^53 + 1
// rounds to it and the two would compare equal.
bool below_2_53(const Value& number) {
  constexpr double kExact = 9007199254740992.0;  // 2^53
  if (number.is_int()) {
    const std::int64_t i = number.int_value();
    // Two comparisons are used because the absolute value of the smallest 64-bit integer would
    // overflow.
    return i > -(std::int64_t{1} << 53) && i < (std::int64_t{1} << 53);
  }
  return number.is_float() && std::isfinite(number.float_value()) && std::fabs(number.float_value()) < kExact;
}

// Looks at the first occurrence of prefix only, and digits must follow at once. Text after the
// digits is ignored: "rows=42 x" with prefix "rows=" gives 42.
std::optional<std::uint64_t> number_after(std::string_view text, std::string_view prefix) {
  const auto at = text.find(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = text.data() + at + prefix.size();
  const char* last = text.data() + text.size();
  // The end is tested first, since a prefix that closes the text leaves no character to read.
  if (first == last || *first < '0' || *first > '9') return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(first, last, n);
  // Digits that overflow 64 bits give nullopt, not a cut-off number.
  if (ec != std::errc{}) return std::nullopt;
  return n;
}

// The returned function holds its own share of source, so the source lives as long as the function
// does.
KeyedRead in_list(std::shared_ptr<RelationalSource> source, QuoteIdent quote) {
  return [source = std::move(source), quote](std::size_t t, const TableSpec& spec, std::optional<std::size_t> column,
                                             std::span<const Value> values) -> ReadResult {
    // A key column is required even when the caller names another column to match.
    if (!spec.key_column) return std::unexpected(std::string("rows are named by position"));
    const std::size_t match = column.value_or(*spec.key_column);
    if (match >= spec.columns.size()) return std::unexpected(std::string("no such column"));
    std::string list;
    for (const Value& v : values) {
      auto literal = quote_literal(v);
      if (!literal) return std::unexpected(std::string("a value with no portable SQL literal"));
      if (!list.empty()) list += ", ";
      list += *literal;
    }
    // An empty list would give IN (), which standard SQL does not allow. The test comes after the
    // column checks, so a bad column is still reported.
    if (values.empty()) return std::vector<SourceRow>{};
    // With quote_ident, values 1 and 2 on column id give "id" IN (1, 2).
    const std::string filter = quote(spec.columns[match]) + " IN (" + list + ")";
    auto rows = source->read(t, spec, filter);
    if (!rows) return rows;
    // The rows leave without a rowid; only tables with a key column get this far.
    for (SourceRow& r : *rows) r.rowid.reset();
    return rows;
  };
}

RelationalModel with_source(std::vector<TableSpec> specs, std::shared_ptr<RelationalSource> source, QuoteIdent quote) {
  // The lambda copies the shared pointer, so both readers keep the source alive. Passing nullopt
  // as the filter asks for the whole table.
  RelationalModel model = RelationalModel::with_reads(
      std::move(specs), [source](std::size_t t, const TableSpec& spec) { return source->read(t, spec, std::nullopt); });
  model.with_keyed_read(in_list(source, quote));
  return model;
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> open_refs(std::string_view text) {
  // A refs document is two levels deep; anything deeper is refused by the parser.
  constexpr std::size_t kMaxDepth = 64;
  // The parser must outlive root and the string views taken from it, which point into its memory.
  simdjson::dom::parser parser;
  // simdjson may read past the end of its input, so the text is first copied into a buffer with
  // padding.
  const simdjson::padded_string padded(text);
  // Allocating by hand is what sets the depth bound for the parse below.
  if (auto err = parser.allocate(padded.size() + simdjson::SIMDJSON_PADDING, kMaxDepth)) {
    return std::unexpected("invalid JSON: " + std::string(simdjson::error_message(err)));
  }
  simdjson::dom::element root;
  if (auto err = parser.parse(padded).get(root)) {
    return std::unexpected("invalid JSON: " + std::string(simdjson::error_message(err)));
  }
  const std::string expected = "expected {\"refs\": {\"field\": \"container\", ...}}";
  simdjson::dom::object top;
  simdjson::dom::object refs;
  // A simdjson error code is true on failure, and the || keeps top from being read unless it was
  // filled.
  if (root.get_object().get(top) || top["refs"].get_object().get(refs)) return std::unexpected(expected);
  std::vector<std::pair<std::string, std::string>> out;
  for (auto field : refs) {
    std::string_view target;
    // One target that is not a string refuses the whole document: {"refs": {"a": 1}} names 'a' in
    // the message.
    if (field.value.get_string().get(target)) {
      return std::unexpected("ref target for '" + std::string(field.key) + "' must be a string");
    }
    // Both views are copied because the parser dies with this call. Pairs keep the document's
    // order, and a repeated field is not merged.
    out.emplace_back(std::string(field.key), std::string(target));
  }
  return out;
}

}  // namespace vesko::relational
