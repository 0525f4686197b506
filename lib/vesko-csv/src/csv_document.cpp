#include "vesko-csv/src/csv_document.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "number/number.hpp"
#include "adapter/estimate_walk.hpp"
#include "value/temporal.hpp"
#include "value/text_equality.hpp"
#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"

namespace vesko::csv {

// ---------------------------------------------------------------- errors

std::string CsvError::to_string() const {
  switch (kind) {
    case Kind::Csv:
      return text;
    case Kind::Delimiter:
      return "the header has no " + debug_quote_char(decided) + " but " + debug_quote_char(found) +
             " throughout; say the delimiter with ?delimiter=" + std::string(name);
    case Kind::DelimiterLabel:
      return "unknown delimiter " + debug_quote(text) + " (a character, or comma, semicolon, tab, pipe)";
    case Kind::DecimalLabel:
      return "unknown decimal convention " + debug_quote(text) + " (point or comma)";
  }
  return text;
}

std::string CsvError::debug() const {
  switch (kind) {
    case Kind::Csv:
      return "Csv(" + debug_quote(text) + ")";
    case Kind::Delimiter:
      return "Delimiter { decided: " + debug_quote_char(decided) + ", found: " + debug_quote_char(found) +
             ", name: " + debug_quote(name) + " }";
    case Kind::DelimiterLabel:
      return "DelimiterLabel(" + debug_quote(text) + ")";
    case Kind::DecimalLabel:
      return "DecimalLabel(" + debug_quote(text) + ")";
  }
  return {};
}

// ---------------------------------------------------------------- dialect

CsvResult<std::uint8_t> CsvDialect::delimiter_from_label(std::string_view label) {
  if (label == "tab") return std::uint8_t{'\t'};
  if (label == "pipe") return std::uint8_t{'|'};
  if (label == "comma") return std::uint8_t{','};
  if (label == "semicolon") return std::uint8_t{';'};
  if (label.size() == 1) {
    const auto c = static_cast<unsigned char>(label[0]);
    if (c < 128 && c != '\n' && c != '"') return std::uint8_t{c};
  }
  return std::unexpected(CsvError{CsvError::Kind::DelimiterLabel, std::string(label), 0, 0, {}});
}

CsvResult<CsvDialect> CsvDialect::with_delimiter(CsvDialect dialect, std::string_view label) {
  auto d = delimiter_from_label(label);
  if (!d) return std::unexpected(std::move(d.error()));
  dialect.has_delimiter = true;
  dialect.delimiter = *d;
  return dialect;
}

CsvResult<CsvDialect> CsvDialect::with_decimal(CsvDialect dialect, std::string_view label) {
  if (const auto mark = number::decimal_mark_from_name(label)) {
    dialect.decimal_comma = *mark == number::DecimalMark::Comma;
    return dialect;
  }
  return std::unexpected(CsvError{CsvError::Kind::DecimalLabel, std::string(label), 0, 0, {}});
}

// ---------------------------------------------------------------- reader

void FieldEnds::widen() {
  wide_ends_.reserve(std::max(narrow_ends_.capacity(), narrow_ends_.size() + 1));
  wide_ends_.assign(narrow_ends_.begin(), narrow_ends_.end());
  std::vector<std::uint16_t>().swap(narrow_ends_);
  wide_ = true;
}

namespace {

enum : std::uint8_t { kPlain = 0, kDelimiter = 1, kCarriageReturn = 2, kLineFeed = 3 };

bool all_ascii(const char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) & 0x80) return false;
  }
  return true;
}

// Line ends inside a quoted span: "\n", "\r\n" and a lone "\r" count one each.
std::uint64_t count_line_ends(const char* p, const char* end) {
  std::uint64_t n = 0;
  for (const char* q = p; q < end; ++q) {
    if (*q == '\n') ++n;
    else if (*q == '\r' && (q + 1 == end || q[1] != '\n')) ++n;
  }
  return n;
}

std::string at_line(std::uint64_t line) { return "line " + std::to_string(line); }

// Eight bytes at a time: byte i of the word is the i-th byte in the text.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The high bit of each byte of the word that equals b, and no other bit (no
// carry crosses a byte, so there are no false hits).
std::uint64_t bytes_equal(std::uint64_t w, std::uint8_t b) {
  const std::uint64_t x = w ^ (kOnes * b);
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

std::size_t count_byte(const char* p, const char* end, std::uint8_t b) {
  std::size_t n = 0;
  // Each hit is one high bit: moved to the low bit, the multiply sums the eight bytes into the top one.
  for (; end - p >= 8; p += 8) n += static_cast<std::size_t>(((bytes_equal(load_word(p), b) >> 7) * kOnes) >> 56);
  for (; p < end; ++p) n += static_cast<unsigned char>(*p) == b;
  return n;
}

// The quick reading of one line of `len` bytes: appends the offset of every
// delimiter to `ends` and answers true, or answers false at the first quote or
// carriage return. `wide` collects the high bits of the line's bytes.
bool split_plain_line(const char* p, std::size_t len, std::uint8_t delimiter, FieldEnds& ends,
                      std::uint64_t& wide) {
  std::uint64_t seen = 0;
  const auto scan = [&](std::uint64_t w, std::size_t at) {
    seen |= w;
    if ((bytes_equal(w, '"') | bytes_equal(w, '\r')) != 0) return false;
    for (std::uint64_t m = bytes_equal(w, delimiter); m != 0; m &= m - 1) {
      ends.push_back(static_cast<std::uint32_t>(at + (static_cast<unsigned>(std::countr_zero(m)) >> 3)));
    }
    return true;
  };
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    if (!scan(load_word(p + i), i)) return false;
  }
  if (i < len) {
    // The tail, padded with line feeds (never a delimiter on this road).
    char tail[8];
    std::memset(tail, '\n', 8);
    std::memcpy(tail, p + i, len - i);
    if (!scan(load_word(tail), i)) return false;
  }
  wide = seen & kHigh;
  return true;
}

}  // namespace

CsvResult<CsvAdapter> CsvAdapter::read_records(std::string_view text, std::uint8_t delimiter,
                                                bool decimal_comma) {
  CsvAdapter doc;
  doc.delimiter_ = delimiter;
  doc.decimal_comma_ = decimal_comma;

  std::array<std::uint8_t, 256> cls{};
  cls['\r'] = kCarriageReturn;
  cls['\n'] = kLineFeed;
  cls[delimiter] = kDelimiter;  // the delimiter wins over a line end it equals
  // A double quote as delimiter cannot also open quoted fields.
  const bool quoting = delimiter != '"';

  // The quick reading splits lines at "\n" and knows quotes only as stops.
  const bool quick = quoting && delimiter != '\r' && delimiter != '\n';

  const char* p = text.data();
  const char* const end = p + text.size();
  if (text.starts_with("\xEF\xBB\xBF")) p += 3;  // a UTF-8 byte order mark is not part of the header

  // Each field is stored unescaped and followed by one separator byte, so a
  // plain line is stored as one copy of itself. Fields are never longer than
  // their input and each separator stands for a delimiter or line end, so one
  // buffer of the input's size (plus the last line's separator), written front
  // to back, holds them all; untouched pages stay unmapped.
  doc.text_ = std::make_unique_for_overwrite<char[]>(text.size() + 1);
  char* const out_base = doc.text_.get();
  char* out = out_base;

  bool have_header = false;
  std::size_t n_columns = 0;
  FieldEnds header_ends;
  std::uint64_t line = 1;
  const char* next_lf = nullptr;  // the first "\n" at or after p, once found

  while (p < end) {
    // A zero-length line is no record: RFC 4180 has no empty records, and
    // skipping it keeps a blank line from failing the field count.
    const std::uint8_t first = cls[static_cast<unsigned char>(*p)];
    if (first == kLineFeed) {
      ++p;
      ++line;
      continue;
    }
    if (first == kCarriageReturn) {
      ++p;
      if (p < end && *p == '\n' && cls['\n'] == kLineFeed) ++p;
      ++line;
      continue;
    }

    const std::uint64_t record_line = line;
    char* const row_begin = out;
    FieldEnds& ends = have_header ? doc.field_end_ : header_ends;
    const std::size_t ends_before = ends.size();
    bool maybe_wide = true;  // whether the row may hold bytes beyond ASCII

    bool done = false;
    if (quick) {
      // A line without quotes or carriage returns: its delimiters are its
      // field ends, and it is stored as it stands.
      // The next line feed is looked up once and kept until passed, so text
      // whose lines end in a lone "\r" is not searched to its end per line.
      if (next_lf < p) {
        next_lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (next_lf == nullptr) next_lf = end;
      }
      const char* const nl = next_lf;
      auto len = static_cast<std::size_t>(nl - p);
      // "\r\n" is one line end; any other carriage return ends the quick reading.
      if (nl != end && len != 0 && p[len - 1] == '\r') --len;
      // A line past 4 GiB may still hold shorter records (a lone "\r" ends
      // one); the field-by-field reading decides.
      std::uint64_t wide = 0;
      if (len <= UINT32_MAX && split_plain_line(p, len, delimiter, ends, wide)) {
        ends.push_back(static_cast<std::uint32_t>(len));
        std::memcpy(out, p, len);
        out += len;
        *out++ = '\n';
        p = nl == end ? end : nl + 1;
        ++line;
        maybe_wide = wide != 0;
        done = true;
      } else {
        ends.truncate(ends_before);
      }
    }

    while (!done) {
      // One field: an optional quoted part, then plain bytes up to the
      // delimiter or the line end (text after a closing quote is kept as is).
      if (quoting && p < end && *p == '"') {
        const std::uint64_t opened_at = line;
        ++p;
        for (;;) {
          const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
          if (q == nullptr) {
            return std::unexpected(CsvError::reader(
                at_line(opened_at) + ": a quoted field is not closed before the end of the text"));
          }
          const auto n = static_cast<std::size_t>(q - p);
          std::memcpy(out, p, n);
          out += n;
          line += count_line_ends(p, q);
          p = q + 1;
          if (p < end && *p == '"') {
            *out++ = '"';
            ++p;
            continue;
          }
          break;
        }
      }
      const char* s = p;
      while (p < end && cls[static_cast<unsigned char>(*p)] == kPlain) ++p;
      const auto n = static_cast<std::size_t>(p - s);
      std::memcpy(out, s, n);
      out += n;

      const auto field_len = static_cast<std::uint64_t>(out - row_begin);
      if (field_len > UINT32_MAX) {
        return std::unexpected(CsvError::reader(at_line(record_line) + ": the record is longer than 4 GiB"));
      }
      ends.push_back(static_cast<std::uint32_t>(field_len));
      *out++ = '\n';

      if (p == end) break;
      const std::uint8_t c = cls[static_cast<unsigned char>(*p)];
      ++p;
      if (c == kDelimiter) continue;
      if (c == kCarriageReturn && p < end && *p == '\n' && cls['\n'] == kLineFeed) ++p;
      ++line;
      break;
    }

    const std::size_t n_fields = ends.size() - ends_before;
    const auto row_len = static_cast<std::size_t>(out - row_begin);
    if (maybe_wide && !all_ascii(row_begin, row_len)) {
      std::uint32_t from = 0;
      for (std::size_t f = 0; f < n_fields; ++f) {
        const std::uint32_t to = ends[ends_before + f];
        if (!utf8::valid(std::string_view(row_begin + from, to - from))) {
          return std::unexpected(CsvError::reader(at_line(record_line) + ", field " + std::to_string(f + 1) +
                                                  ": not valid UTF-8"));
        }
        from = to + 1;
      }
    }

    if (!have_header) {
      n_columns = n_fields;
      doc.columns_.reserve(n_columns);
      std::uint32_t from = 0;
      for (std::size_t f = 0; f < n_columns; ++f) {
        const std::uint32_t to = header_ends[f];
        doc.columns_.emplace_back(row_begin + from, to - from);
        from = to + 1;
      }
      for (std::size_t i = 0; i < doc.columns_.size(); ++i) doc.first_column_.try_emplace(doc.columns_[i], i);
      out = out_base;
      have_header = true;
      // Size the indexes from the line count once, instead of growing them.
      const std::size_t lines = count_byte(p, end, '\n') + 1;
      const std::size_t bound = static_cast<std::size_t>(end - p) + lines;
      doc.row_start_.reserve(lines + 1);
      doc.field_end_.reserve(std::min(lines * std::max<std::size_t>(n_columns, 1), bound));
      doc.row_start_.push_back(0);
      continue;
    }
    if (n_fields != n_columns) {
      return std::unexpected(CsvError::reader(at_line(record_line) + ": the record has " +
                                              std::to_string(n_fields) + (n_fields == 1 ? " field" : " fields") +
                                              " but the header has " + std::to_string(n_columns)));
    }
    doc.row_start_.push_back(static_cast<std::uint64_t>(out - out_base));
  }
  return doc;
}

// ---------------------------------------------------------------- checked and lenient opens

namespace {

struct Candidate {
  std::uint8_t byte;
  std::string_view name;
};
constexpr Candidate kCandidates[] = {{',', "comma"}, {';', "semicolon"}, {'\t', "tab"}, {'|', "pipe"}};

bool is_blank(std::string_view line) { return trim_white(line).empty(); }

// Whether every non-blank line (split at "\n", one "\r" before it dropped)
// holds the byte; quoting is not considered.
bool in_every_line(std::string_view text, char byte) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    if (line.ends_with('\r') && nl < text.size()) line.remove_suffix(1);
    if (line.find(byte) == std::string_view::npos && !is_blank(line)) return false;
    pos = nl + 1;
  }
  return true;
}

}  // namespace

CsvResult<CsvAdapter> sniff_csv_dialect(std::string_view text, std::uint8_t default_delimiter,
                                        CsvDialect dialect) {
  // A first line "sep=X" names the delimiter and is not part of the table.
  if (text.size() > 4 && text.starts_with("sep=")) {
    const std::size_t len = utf8::sequence_length(text, 4);
    if (len != 0) {
      std::size_t i = 4;
      const char32_t c = utf8::next(text, i);
      std::size_t line_end = 0;
      if (text.substr(i).starts_with("\r\n")) line_end = 2;
      else if (text.substr(i).starts_with("\n")) line_end = 1;
      if (line_end != 0 && c < 128 && c != '\n') {
        default_delimiter = static_cast<std::uint8_t>(c);
        text.remove_prefix(i + line_end);
      }
    }
  }
  const std::uint8_t decided = dialect.has_delimiter ? dialect.delimiter : default_delimiter;

  std::string_view header = text.substr(0, std::min(text.find('\n'), text.size()));
  if (header.size() < text.size() && header.ends_with('\r')) header.remove_suffix(1);

  if (header.find(static_cast<char>(decided)) == std::string_view::npos) {
    for (const auto& cand : kCandidates) {
      if (cand.byte == decided) continue;
      if (header.find(static_cast<char>(cand.byte)) == std::string_view::npos) continue;
      if (!in_every_line(text, static_cast<char>(cand.byte))) continue;
      return std::unexpected(CsvError{CsvError::Kind::Delimiter, {}, decided, cand.byte, cand.name});
    }
  }
  return CsvAdapter::read_records(text, decided, dialect.decimal_comma);
}

CsvResult<CsvAdapter> CsvAdapter::parse(std::string_view text, std::uint8_t default_delimiter) {
  auto doc = sniff_csv_dialect(text, default_delimiter, CsvDialect{});
  if (doc || doc.error().kind == CsvError::Kind::Csv) return doc;
  return read_records(text, default_delimiter, false);
}

// ---------------------------------------------------------------- access

std::string_view CsvAdapter::field(std::uint64_t k, std::size_t column) const {
  if (!has_row(k) || column >= columns_.size()) return {};
  const std::uint64_t row_begin = row_start_[k - 1];
  const std::size_t index = static_cast<std::size_t>(k - 1) * columns_.size() + column;
  // Each field is followed by one separator byte.
  const std::uint32_t from = column == 0 ? 0 : field_end_[index - 1] + 1;
  const std::uint32_t to = field_end_[index];
  return {text_.get() + row_begin + from, static_cast<std::size_t>(to - from)};
}

std::optional<std::size_t> CsvAdapter::hashed_column_index(std::string_view name) const {
  const auto it = first_column_.find(name);
  if (it == first_column_.end()) return std::nullopt;
  return it->second;
}

std::size_t CsvAdapter::first_column_named_as(std::size_t column) const {
  return first_column_.at(columns_.at(column));
}

std::optional<std::string> CsvAdapter::value_text_at(std::uint64_t k, std::size_t column) const {
  if (!has_row(k) || column >= columns_.size()) return std::nullopt;
  const std::string_view f = field(k, column);
  if (f.empty()) return std::nullopt;
  if (decimal_comma_) {
    if (auto canonical = number::normalize_number(trim_white(f), number::DecimalMark::Comma)) return canonical;
  }
  return std::string(f);
}

std::optional<std::string> CsvAdapter::value_text(std::uint64_t k, std::string_view column_name) const {
  const auto column = column_index(column_name);
  if (!column) return std::nullopt;
  return value_text_at(k, *column);
}

std::string CsvAdapter::node_path(std::uint64_t node) {
  if (node == 0) return "/";
  return "/row[" + std::to_string(node) + "]";
}

// ---------------------------------------------------------------- adapter operations

std::vector<NodeId> CsvAdapter::children(NodeId node) const {
  std::vector<NodeId> rows;
  if (node != 0) return rows;
  rows.resize(row_count());
  for (std::size_t k = 0; k < rows.size(); ++k) rows[k] = k + 1;
  return rows;
}

AdapterText CsvAdapter::name(NodeId node) const {
  if (node == 0) return {};
  return AdapterText::lend("row");
}

std::optional<NodeId> CsvAdapter::parent(NodeId node) const {
  if (node == 0) return std::nullopt;
  return NodeId{0};
}

std::optional<Value> CsvAdapter::property(NodeId node, std::string_view name) const {
  const auto column = column_index(name);
  if (!column || !has_row(node)) return std::nullopt;
  // The field is read in place; only the decimal comma rewrites it.
  if (!decimal_comma_) {
    const std::string_view f = field(node, *column);
    if (f.empty()) return std::nullopt;
    return Value::of_text(f);
  }
  auto text = value_text_at(node, *column);
  if (!text) return std::nullopt;
  return Value::of_text(*text);
}

std::vector<Property> CsvAdapter::properties(NodeId node) const {
  std::vector<Property> out;
  if (!has_row(node)) return out;
  out.reserve(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    // A repeated name answers the field of its first column, as `property` does.
    if (auto text = value_text_at(node, first_column_named_as(c))) {
      out.push_back(Property{columns_[c], Value::of_text(*text)});
    }
  }
  return out;
}

std::optional<Value> CsvAdapter::metadata(NodeId node, std::string_view key) const {
  if (node == 0) {
    if (key == "n-rows") return Value::of_int(static_cast<std::int64_t>(row_count()));
    if (key == "columns") {
      std::vector<Value> names;
      names.reserve(columns_.size());
      for (const auto& c : columns_) names.push_back(Value::of_text(c));
      return value::share_list(std::move(names));
    }
    if (key == "delimiter") return Value::of_text(utf8::encode(static_cast<char32_t>(delimiter_)));
    if (key == "decimal") return Value::of_text(decimal_comma_ ? "comma" : "point");
    return std::nullopt;
  }
  if (key == "n-fields") {
    if (!has_row(node)) return std::nullopt;
    return Value::of_int(static_cast<std::int64_t>(field_count(node)));
  }
  return property(node, key);
}

namespace {

// `::column OP number` as the engine's order decides it for a field: the
// field's text read as a number (a non-finite one is no number), two integers
// compared exactly, anything else as doubles with NaN unordered; a text that
// is no number is unordered against a number.
class NumberOrder {
 public:
  // Codes 2 "<", 3 "<=", 4 ">", 5 ">=".
  NumberOrder(std::uint8_t code, const Value& literal) : code_(code), literal_(literal) {
    literal_f64_ = value::as_f64(literal).value_or(std::nan(""));
  }

  bool operator()(std::string_view field) const {
    const std::optional<Value> n = number::parse_number(field);
    if (!n) return false;
    int order;
    if (n->is_int() && literal_.is_int()) {
      const std::int64_t a = n->int_value(), b = literal_.int_value();
      order = a < b ? -1 : (a > b ? 1 : 0);
    } else {
      const double a = *value::as_f64(*n);
      if (!std::isfinite(a) && n->is_float()) return false;
      if (std::isnan(literal_f64_)) return false;
      order = a < literal_f64_ ? -1 : (a > literal_f64_ ? 1 : 0);
    }
    switch (code_) {
      case 2: return order < 0;
      case 3: return order <= 0;
      case 4: return order > 0;
      default: return order >= 0;
    }
  }

 private:
  std::uint8_t code_;
  const Value& literal_;
  double literal_f64_ = 0;
};

}  // namespace

std::optional<std::uint64_t> CsvAdapter::count_children(NodeId node, const StepRequest& request) const {
  if (request.filters.size() > 1) return std::nullopt;
  if (node != 0) return 0;
  if (request.name && *request.name != "row") return 0;
  if (request.filters.empty()) return row_count();
  // Every field is a text; an empty one is no value and passes no condition.
  const StepFilter& filter = request.filters.front();
  if (filter.value == nullptr) return std::nullopt;
  const auto count_where = [&](std::size_t column, const auto& holds) -> std::uint64_t {
    std::uint64_t n = 0;
    const std::size_t rows = row_count();
    for (std::size_t k = 1; k <= rows; ++k) {
      if (!decimal_comma_) {
        const std::string_view f = field(k, column);
        n += !f.empty() && holds(f);
      } else if (const auto text = value_text_at(k, column)) {
        n += holds(std::string_view(*text));
      }
    }
    return n;
  };
  // `::column = "text"`, compared as the engine's "=" compares two texts.
  if (filter.kind == 0 && filter.value->is_text()) {
    const auto column = column_index(filter.property);
    if (!column) return 0;
    const value::TextEquality equals(filter.value->text());
    return count_where(*column, equals);
  }
  // `::column OP number` with an order operator.
  if (filter.kind >= 2 && filter.kind <= 5 && (filter.value->is_int() || filter.value->is_float())) {
    const auto column = column_index(filter.property);
    if (!column) return 0;
    return count_where(*column, NumberOrder(filter.kind, *filter.value));
  }
  return std::nullopt;
}

Estimate CsvAdapter::estimate(std::span<const std::string> path, const StepRequest& request) const {
  return estimate_walk(path, request, Estimate::Latency::Memory);
}

Estimate CsvAdapter::estimate_walk(std::span<const std::string> path, const StepRequest& request,
                                   Estimate::Latency latency) const {
  // The one walk of the in-memory documents, over this document's children and names.
  return json::estimate_walk(*this, path, request, latency);
}

}  // namespace vesko::csv
