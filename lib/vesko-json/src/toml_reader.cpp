// TOML 1.0 read by a parser of our own, straight into the document where
// the text writes each table whole before the next (nearly every file does),
// else through a tree of the tables that the rules may still reach. Tables
// keep their keys in the order the text first writes them; dates and times
// become their text in one written form.
//
// The parser reads statements (a key and its value, a table header, an
// array-of-tables header) and hands them to a sink. `StreamSink` writes the
// document's records as they come, keeping the keys of the tables still
// open to tell a key written twice; the first statement that reaches back
// into a table it has closed (a sub-table after another table, a dotted key
// taken up again, anything the rules may refuse) sends the whole reading to
// `TreeSink`, which holds every table and applies the rules in full. Its
// nodes are the document's own records, written in the text's order with a
// link to each one's next sibling, and moved into document order at the end.

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "encoding/utf8.hpp"
#include "error/interrupt.hpp"
#include "names/names.hpp"
#include "vesko-json/src/full_records.hpp"
#include "vesko-json/src/yaml_toml.hpp"

namespace vesko::json {

namespace {

constexpr std::uint32_t kNil = 0xFFFFFFFFu;
constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);

// A scalar as the parser reads it: its text (strings, dates and times) is
// in the parser's buffer until the next scalar.
struct Scalar {
  enum class Kind : std::uint8_t { String, Int, Float, Bool, Timestamp } kind = Kind::String;
  std::int64_t i = 0;
  double f = 0;
  bool b = false;
  std::string_view text;
  // Where `text` stands as written in the input, byte for byte; kNowhere
  // where reading it changed it (an escape, a line end, a date's form).
  std::size_t source = kNowhere;
  // A Float read from an integer past 64 bits, its digits in `wide_text`.
  bool wide = false;
  std::string wide_text;
};

TreeValue tree_scalar(const Scalar& s) {
  switch (s.kind) {
    case Scalar::Kind::Int: return TreeValue::integer(s.i);
    case Scalar::Kind::Float: {
      TreeValue t = TreeValue::floating(s.f);
      if (s.wide) {
        t.wide_integer = true;
        t.s = s.wide_text;
      }
      return t;
    }
    case Scalar::Kind::Bool: return TreeValue::boolean(s.b);
    case Scalar::Kind::String: return TreeValue::string(std::string(s.text));
    case Scalar::Kind::Timestamp: {
      TreeValue t = TreeValue::string(std::string(s.text));
      t.timestamp = true;
      return t;
    }
  }
  return TreeValue::null();
}

// A key path as written: each part decoded.
using Path = std::vector<std::string>;

// Where a statement or value starts, as a byte offset of the text.
using Pos = std::size_t;

// The sinks' answers: go on, read the text again through the tree, or fail
// (the sink's error says why). Whole: a text read in pieces is to be read
// again whole (a statement ran past the window, or the pieces failed).
enum class Go : std::uint8_t { On, Tree, Fail, Whole };

// ---------------------------------------------------------------------------
// The parser

template <class Sink>
class Parser {
 public:
  Parser(std::string_view text, Sink& sink) : t_(text), sink_(sink) {}
  // Over a text read in pieces, a window of it held at a time: a statement
  // is read only where the window holds all of it, else Go::Whole.
  Parser(const TextPieces& pieces, Sink& sink) : sink_(sink), pieces_(&pieces) {}

  // Go::On when the whole text was read.
  Go run() {
    if (pieces_) {
      if (!refill()) return Go::Whole;
      // A byte order mark is read as the whole text reads it.
      if (t_.starts_with("\xEF\xBB\xBF")) return Go::Whole;
    } else {
      if (t_.starts_with("\xEF\xBB\xBF")) at_ = 3;
      if (!utf8::valid(t_)) {
        const std::size_t bad = utf8::valid_up_to(t_);
        return fail("Error while parsing text: invalid UTF-8", bad);
      }
    }
    for (;;) {
      if (pieces_ && !refill()) return Go::Whole;
      if (at_ >= t_.size()) break;
      if (stopped()) return interrupted();
      skip_ws();
      if (at_ >= t_.size()) continue;
      const char c = t_[at_];
      Go go = Go::On;
      if (c == '#') {
        go = comment();
      } else if (c == '\n' || c == '\r') {
        go = newline("key-value pair");
      } else if (c == '[') {
        go = header();
        if (go == Go::On) go = end_of_statement("table header");
      } else {
        go = key_value();
        if (go == Go::On) go = end_of_statement("key-value pair");
      }
      // Positions said in a message count from the whole text's start.
      if (go == Go::Fail && pieces_ && !interrupt_) return Go::Whole;
      if (go != Go::On) return go;
      // A statement that came near the window's end may have been cut by it
      // (the parser looks a few bytes ahead at most).
      if (pieces_ && !ended_ && t_.size() - at_ < kMargin) return Go::Whole;
    }
    return sink_.end();
  }

  const ReadError& error() const { return error_; }

 private:
  static constexpr std::size_t kPollBytes = 64 * 1024;
  // The window holds at least this much past the cursor before each
  // statement (or the rest of the text).
  static constexpr std::size_t kKeep = std::size_t{1} << 16;
  static constexpr std::size_t kMargin = 64;

  // Drops the bytes read and takes pieces until the window holds kKeep
  // past the cursor, or the text's end; false where the pieces failed or
  // are no UTF-8 (a whole reading says what is wrong).
  bool refill() {
    if (ended_ || t_.size() - at_ >= kKeep) return true;
    const std::size_t checked = t_.size() - at_;
    // The window holds two steps at most: room for them once, rather than
    // grown by copies that hold it twice, and only the bytes read into it
    // are written.
    if (window_.capacity() < 2 * kKeep) window_.reserve(2 * kKeep);
    window_.erase(0, at_);
    next_poll_ -= std::min(next_poll_, at_);
    at_ = 0;
    while (window_.size() < 2 * kKeep) {
      const std::size_t from = window_.size(), want = 2 * kKeep - from;
      std::optional<std::size_t> got;
      window_.resize_and_overwrite(from + want, [&](char* p, std::size_t) {
        got = (*pieces_)(p + from, want);
        return from + (got && *got <= want ? *got : 0);
      });
      if (!got || *got > want) return false;
      if (*got == 0) {
        ended_ = true;
        break;
      }
    }
    // A piece may end inside a character: its first bytes wait, out of
    // the window read, for the rest of it.
    const std::string_view fresh = std::string_view(window_).substr(checked);
    const std::size_t good = utf8::valid_up_to(fresh);
    if (good != fresh.size() && (ended_ || fresh.size() - good >= 4)) return false;
    t_ = std::string_view(window_).substr(0, checked + good);
    return true;
  }

  // Whether a signal is pending, looked for once a window of text.
  bool stopped() {
    if (at_ < next_poll_) return false;
    next_poll_ = at_ + kPollBytes;
    return interrupt::poll(kPollBytes);
  }

  Go interrupted() {
    interrupt_ = true;
    error_ = ReadError{interrupt::kInterruptedMessage, 0, 0};
    return Go::Fail;
  }

  // -- positions and failures
  std::string place(Pos at) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at && i < t_.size(); ++i) {
      if (t_[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(t_[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
  }

 public:
  Go fail(std::string what, Pos at) {
    error_ = ReadError{std::move(what) + place(at), 0, 0};
    return Go::Fail;
  }

 private:
  // The character at a position as a message shows it.
  std::string seen(Pos at) const {
    if (at >= t_.size()) return "end-of-file";
    const char c = t_[at];
    switch (c) {
      case '\n': return "'\\n'";
      case '\r': return "'\\r'";
      case '\t': return "'\\t'";
      case ',': return "comma";
      default: break;
    }
    std::size_t end = at;
    utf8::next(t_, end);
    return "'" + std::string(t_.substr(at, end - at)) + "'";
  }
  Go expected(std::string_view where, std::string_view what, Pos at) {
    if (at >= t_.size()) return fail("Error while parsing " + std::string(where) + ": encountered end-of-file", at);
    return fail("Error while parsing " + std::string(where) + ": expected " + std::string(what) + ", saw " + seen(at), at);
  }

  // -- white space, comments, line ends
  bool more() const { return at_ < t_.size(); }
  char here() const { return at_ < t_.size() ? t_[at_] : '\0'; }
  void skip_ws() {
    while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\t')) ++at_;
  }
  static bool control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }
  Go comment() {
    ++at_;  // '#'
    while (at_ < t_.size() && t_[at_] != '\n') {
      const auto c = static_cast<unsigned char>(t_[at_]);
      if (c == '\r' && at_ + 1 < t_.size() && t_[at_ + 1] == '\n') break;
      if (control(c)) {
        return fail("Error while parsing comment: control characters other than TAB (U+0009) are explicitly prohibited "
                    "in comments",
                    at_);
      }
      ++at_;
    }
    return Go::On;
  }
  // A line end at the cursor: LF, or CR LF.
  Go newline(std::string_view where) {
    if (here() == '\r') {
      if (at_ + 1 >= t_.size() || t_[at_ + 1] != '\n') {
        return fail("Error while parsing " + std::string(where) + ": expected '\\n' after '\\r', saw " + seen(at_ + 1),
                    at_ + 1);
      }
      ++at_;
    }
    ++at_;
    return Go::On;
  }
  // White space, a comment, then the line's end or the text's.
  Go end_of_statement(std::string_view where) {
    skip_ws();
    if (here() == '#') {
      if (Go go = comment(); go != Go::On) return go;
    }
    if (!more()) return Go::On;
    if (here() == '\n' || here() == '\r') return newline(where);
    return expected(where, "a comment or whitespace", at_);
  }
  // Inside an array: white space, comments and line ends.
  Go skip_array_space() {
    for (;;) {
      skip_ws();
      if (here() == '#') {
        if (Go go = comment(); go != Go::On) return go;
        continue;
      }
      if (here() == '\n' || here() == '\r') {
        if (Go go = newline("array"); go != Go::On) return go;
        continue;
      }
      return Go::On;
    }
  }

  // -- keys
  static bool bare(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  }
  // A dotted key into `path` (its parts decoded), white space around the dots.
  Go key(Path& path, std::string_view where) {
    path.clear();
    for (;;) {
      skip_ws();
      std::string part;
      const char c = here();
      if (c == '"') {
        if (Go go = basic_string(part, /*key=*/true); go != Go::On) return go;
      } else if (c == '\'') {
        if (Go go = literal_string(part, /*key=*/true); go != Go::On) return go;
      } else if (bare(c)) {
        const std::size_t from = at_;
        while (more() && bare(here())) ++at_;
        part.assign(t_.substr(from, at_ - from));
      } else {
        return expected(where, path.empty() ? "a key" : "a key after '.'", at_);
      }
      path.push_back(std::move(part));
      skip_ws();
      if (here() != '.') return Go::On;
      ++at_;
    }
  }

  // -- statements
  Go header() {
    const Pos start = at_;
    ++at_;  // '['
    bool array = false;
    if (here() == '[') {
      array = true;
      ++at_;
    } else {
      skip_ws();
      if (here() == '[') {
        return fail("Error while parsing table header: [[array-of-table]] brackets must be contiguous (i.e. [ [ this ] ] "
                    "is prohibited)",
                    at_);
      }
    }
    if (Go go = key(path_, "table header"); go != Go::On) return go;
    if (here() != ']') return expected("table header", "']'", at_);
    ++at_;
    if (array) {
      if (here() != ']') return expected("table header", "']'", at_);
      ++at_;
    }
    return sink_.header(path_, array, start);
  }

  Go key_value() {
    const Pos start = at_;
    if (Go go = key(path_, "key-value pair"); go != Go::On) return go;
    if (here() != '=') return expected("key-value pair", "'='", at_);
    ++at_;
    skip_ws();
    if (Go go = sink_.key(path_, start); go != Go::On) return go;
    return value(0);
  }

  // -- values; `depth` counts the arrays and inline tables around this one
  Go value(std::size_t depth) {
    const Pos start = at_;
    const char c = here();
    if (c == '"') {
      buffer_.clear();
      if (Go go = basic_string(buffer_, false); go != Go::On) return go;
      return string_value();
    }
    if (c == '\'') {
      buffer_.clear();
      if (Go go = literal_string(buffer_, false); go != Go::On) return go;
      return string_value();
    }
    if (c == '[') return array(depth, start);
    if (c == '{') return inline_table(depth, start);
    if (c == 't' || c == 'f') return boolean(start);
    if (c == '_') return fail("Error while parsing value: values may not begin with underscores", at_);
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'i' || c == 'n') return number_or_date(start);
    if (!more() || c == '\n' || c == '\r') return expected("key-value pair", "value", at_);
    return fail("Error while parsing value: could not determine value type", at_);
  }

  Go string_value() {
    Scalar s;
    s.kind = Scalar::Kind::String;
    s.text = buffer_;
    s.source = as_written(text_from_);
    return sink_.scalar(s);
  }
  // Where the text just read stands unchanged in the input, from `from`.
  std::size_t as_written(std::size_t from) const {
    // The window moves on: a text read in pieces is kept as a copy.
    if (pieces_) return kNowhere;
    return t_.substr(from, buffer_.size()) == std::string_view(buffer_) ? from : kNowhere;
  }

  Go array(std::size_t depth, Pos start) {
    if (Go go = sink_.open_array(start); go != Go::On) return go;
    ++at_;  // '['
    for (;;) {
      if (stopped()) return interrupted();
      if (Go go = skip_array_space(); go != Go::On) return go;
      if (here() == ']') break;
      if (here() == ',') return expected("array", "value or closing ']'", at_);
      if (!more()) return expected("array", "value or closing ']'", at_);
      if (Go go = value(depth + 1); go != Go::On) return go;
      if (Go go = skip_array_space(); go != Go::On) return go;
      if (here() == ',') {
        ++at_;
        continue;
      }
      if (here() == ']') break;
      return expected("array", "comma or closing ']'", at_);
    }
    ++at_;  // ']'
    return sink_.close_value();
  }

  Go inline_table(std::size_t depth, Pos start) {
    if (Go go = sink_.open_inline(start); go != Go::On) return go;
    ++at_;  // '{'
    skip_ws();
    if (here() == '}') {
      ++at_;
      return sink_.close_value();
    }
    for (;;) {
      skip_ws();
      if (here() == ',') return expected("inline table", "key-value pair or closing '}'", at_);
      if (here() == '}') {
        return fail("Error while parsing inline table: expected key-value pair, saw closing '}' (dangling comma)", at_);
      }
      const Pos kv = at_;
      if (here() == '\n' || here() == '\r') return expected("inline table", "key or closing '}'", at_);
      if (Go go = key(path_, "inline table"); go != Go::On) return go;
      if (here() != '=') return expected("inline table", "'='", at_);
      ++at_;
      skip_ws();
      if (Go go = sink_.key(path_, kv); go != Go::On) return go;
      if (Go go = value(depth + 1); go != Go::On) return go;
      skip_ws();
      if (here() == ',') {
        ++at_;
        continue;
      }
      if (here() == '}') break;
      return expected("inline table", "comma or closing '}'", at_);
    }
    ++at_;  // '}'
    return sink_.close_value();
  }

  // A value must end at white space, a comment, a line end, or the
  // punctuation that may follow it.
  bool terminated(Pos at) const {
    if (at >= t_.size()) return true;
    const char c = t_[at];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#' || c == ',' || c == ']' || c == '}';
  }

  Go boolean(Pos start) {
    Scalar s;
    s.kind = Scalar::Kind::Bool;
    if (t_.substr(at_, 4) == "true") {
      s.b = true;
      at_ += 4;
    } else if (t_.substr(at_, 5) == "false") {
      at_ += 5;
    } else {
      return fail("Error while parsing value: could not determine value type", start);
    }
    if (!terminated(at_)) return expected("boolean", "value-terminator", at_);
    return sink_.scalar(s);
  }

  // -- numbers
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool digits_at(Pos at, std::size_t n) const {
    if (at + n > t_.size()) return false;
    for (std::size_t k = 0; k < n; ++k) {
      if (!digit(t_[at + k])) return false;
    }
    return true;
  }

  Go number_or_date(Pos start) {
    // A date begins with four digits and a dash, a time with two and a colon.
    if (digits_at(at_, 4) && at_ + 4 < t_.size() && t_[at_ + 4] == '-') return date_time(start);
    if (digits_at(at_, 2) && at_ + 2 < t_.size() && t_[at_ + 2] == ':') return date_time(start);
    const char c = here();
    std::size_t p = at_;
    const bool sign = c == '+' || c == '-';
    const bool negative = c == '-';
    if (sign) ++p;
    if (p < t_.size() && (t_[p] == 'i' || t_[p] == 'n')) {
      Scalar s;
      s.kind = Scalar::Kind::Float;
      if (t_.substr(p, 3) == "inf") {
        s.f = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      } else if (t_.substr(p, 3) == "nan") {
        s.f = std::numeric_limits<double>::quiet_NaN();
      } else {
        return fail("Error while parsing value: could not determine value type", start);
      }
      at_ = p + 3;
      if (!terminated(at_)) return expected("floating-point", "value-terminator", at_);
      return sink_.scalar(s);
    }
    if (!sign && c == '0' && at_ + 1 < t_.size() && (t_[at_ + 1] == 'x' || t_[at_ + 1] == 'o' || t_[at_ + 1] == 'b')) {
      return radix_integer(start);
    }
    if (sign && p + 1 < t_.size() && t_[p] == '0' && (t_[p + 1] == 'x' || t_[p + 1] == 'o' || t_[p + 1] == 'b')) {
      return fail("Error while parsing integer: a sign is not allowed before a hexadecimal, octal or binary integer",
                  start);
    }
    // Decimal: digits with single underscores between them, then maybe a
    // fraction and an exponent.
    digits_.clear();
    if (sign) digits_.push_back(c);
    const std::size_t int_from = p;
    bool is_float = false;
    auto read_digits = [&](std::string_view what) -> Go {
      if (p >= t_.size() || !digit(t_[p])) return expected(what, "decimal digit", p);
      while (p < t_.size()) {
        if (digit(t_[p])) {
          digits_.push_back(t_[p++]);
        } else if (t_[p] == '_') {
          if (p + 1 >= t_.size() || !digit(t_[p + 1])) {
            return fail("Error while parsing " + std::string(what) + ": underscores must be followed by digits", p + 1);
          }
          ++p;
        } else {
          break;
        }
      }
      return Go::On;
    };
    if (Go go = read_digits("decimal integer"); go != Go::On) return go;
    const std::size_t int_digits = digits_.size() - (sign ? 1 : 0);
    const bool leading_zero = int_digits > 1 && t_[int_from] == '0';
    std::size_t first_nonzero = kNil;  // among the mantissa's digits
    std::int64_t fraction_digits = 0;
    if (p < t_.size() && t_[p] == '.') {
      is_float = true;
      digits_.push_back('.');
      ++p;
      const std::size_t before = digits_.size();
      if (Go go = read_digits("floating-point"); go != Go::On) return go;
      fraction_digits = static_cast<std::int64_t>(digits_.size() - before);
    }
    std::int64_t exponent = 0;
    if (p < t_.size() && (t_[p] == 'e' || t_[p] == 'E')) {
      is_float = true;
      digits_.push_back('e');
      ++p;
      bool minus = false;
      if (p < t_.size() && (t_[p] == '+' || t_[p] == '-')) {
        minus = t_[p] == '-';
        digits_.push_back(t_[p++]);
      }
      const std::size_t before = digits_.size();
      if (Go go = read_digits("floating-point"); go != Go::On) return go;
      for (std::size_t k = before; k < digits_.size() && exponent < 100000; ++k) exponent = exponent * 10 + (digits_[k] - '0');
      if (minus) exponent = -exponent;
    }
    if (leading_zero) {
      return fail(std::string("Error while parsing ") + (is_float ? "floating-point" : "decimal integer") +
                      ": leading zeroes are prohibited",
                  int_from + 1);
    }
    at_ = p;
    if (!terminated(at_)) {
      return expected(is_float ? "floating-point" : "decimal integer", "value-terminator", at_);
    }
    Scalar s;
    const char* b = digits_.data() + (digits_[0] == '+' ? 1 : 0);
    const char* e = digits_.data() + digits_.size();
    if (!is_float) {
      s.kind = Scalar::Kind::Int;
      if (std::from_chars(b, e, s.i).ec != std::errc()) {
        // Past 64 bits: the nearest real, its digits kept to be said.
        s.kind = Scalar::Kind::Float;
        s.wide = true;
        s.wide_text.assign(b, e);
        if (std::from_chars(b, e, s.f).ec != std::errc()) {
          return fail("Error while parsing decimal integer: '" + std::string(t_.substr(start, at_ - start)) +
                          "' could not be interpreted as a value",
                      at_);
        }
      }
      return sink_.scalar(s);
    }
    s.kind = Scalar::Kind::Float;
    const auto r = std::from_chars(b, e, s.f);
    if (r.ec == std::errc::result_out_of_range) {
      // Past the range one way or the other: where the first digit that is
      // not a zero stands says which. Too small reads as zero.
      for (std::size_t k = sign ? 1 : 0; k < digits_.size() && digits_[k] != 'e'; ++k) {
        if (digits_[k] >= '1' && digits_[k] <= '9') {
          first_nonzero = k - (sign ? 1 : 0);
          break;
        }
      }
      std::int64_t magnitude = exponent;
      if (first_nonzero != kNil) {
        magnitude += first_nonzero < int_digits ? static_cast<std::int64_t>(int_digits - first_nonzero - 1)
                                                : -static_cast<std::int64_t>(first_nonzero - int_digits);
      }
      (void)fraction_digits;
      if (magnitude >= 0) {
        return fail("Error while parsing floating-point: '" + std::string(t_.substr(start, at_ - start)) +
                        "' could not be interpreted as a value",
                    at_);
      }
      s.f = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
      return fail("Error while parsing floating-point: '" + std::string(t_.substr(start, at_ - start)) +
                      "' could not be interpreted as a value",
                  at_);
    }
    return sink_.scalar(s);
  }

  Go radix_integer(Pos start) {
    const char kind = t_[at_ + 1];
    const int base = kind == 'x' ? 16 : kind == 'o' ? 8 : 2;
    const std::string what = kind == 'x' ? "hexadecimal integer" : kind == 'o' ? "octal integer" : "binary integer";
    std::size_t p = at_ + 2;
    auto value_of = [&](char c) {
      const int v = hex_value(c);
      return v >= 0 && v < base ? v : -1;
    };
    if (p >= t_.size() || value_of(t_[p]) < 0) return expected(what, "digit", p);
    std::uint64_t v = 0;
    double nearest = 0;
    bool over = false;
    while (p < t_.size()) {
      const char c = t_[p];
      if (c == '_') {
        if (p + 1 >= t_.size() || value_of(t_[p + 1]) < 0) {
          return fail("Error while parsing " + what + ": underscores must be followed by digits", p + 1);
        }
        ++p;
        continue;
      }
      const int d = value_of(c);
      if (d < 0) break;
      nearest = nearest * base + d;
      if (v > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - static_cast<std::uint64_t>(d)) /
                  static_cast<std::uint64_t>(base)) {
        over = true;
      } else {
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
      }
      ++p;
    }
    at_ = p;
    if (!terminated(at_)) {
      if (hex_value(here()) >= 0) return expected(what, "digit", at_);
      return expected(what, "value-terminator", at_);
    }
    Scalar s;
    if (over) {
      // Past 64 bits: the nearest real, its text kept to be said.
      s.kind = Scalar::Kind::Float;
      s.f = nearest;
      s.wide = true;
      s.wide_text = std::string(t_.substr(start, at_ - start));
      return sink_.scalar(s);
    }
    s.kind = Scalar::Kind::Int;
    s.i = static_cast<std::int64_t>(v);
    return sink_.scalar(s);
  }

  // -- dates and times
  // Two digits at the cursor as a number within [low, high].
  Go two_digits(std::string_view where, std::string_view what, int low, int high, int& out) {
    if (!digits_at(at_, 2)) return expected(where, "2-digit " + std::string(what), at_);
    out = (t_[at_] - '0') * 10 + (t_[at_ + 1] - '0');
    at_ += 2;
    if (out < low || out > high) {
      return fail("Error while parsing " + std::string(where) + ": expected " + std::string(what) + " between " +
                      std::to_string(low) + " and " + std::to_string(high) + " (inclusive), saw " + std::to_string(out),
                  at_);
    }
    return Go::On;
  }
  Go expect_char(std::string_view where, char c) {
    if (here() != c) return expected(where, "'" + std::string(1, c) + "'", at_);
    ++at_;
    return Go::On;
  }
  static void put2(std::string& out, int v) {
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
  }
  // HH:MM:SS and a fraction of a second (nanoseconds, further digits cut),
  // written with the fraction's trailing zeros dropped.
  Go time(std::string& out) {
    int h = 0, m = 0, sec = 0;
    if (Go go = two_digits("time", "hour", 0, 23, h); go != Go::On) return go;
    if (Go go = expect_char("time", ':'); go != Go::On) return go;
    if (Go go = two_digits("time", "minute", 0, 59, m); go != Go::On) return go;
    if (Go go = expect_char("time", ':'); go != Go::On) return go;
    if (Go go = two_digits("time", "second", 0, 59, sec); go != Go::On) return go;
    put2(out, h);
    out.push_back(':');
    put2(out, m);
    out.push_back(':');
    put2(out, sec);
    if (here() == '.') {
      ++at_;
      if (!more()) return fail("Error while parsing time: encountered end-of-file", at_);
      if (!digit(here())) return expected("time", "decimal digit", at_);
      std::string fraction;
      while (more() && digit(here())) {
        if (fraction.size() < 9) fraction.push_back(here());
        ++at_;
      }
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
      if (!fraction.empty()) {
        out.push_back('.');
        out += fraction;
      }
    }
    return Go::On;
  }
  Go date_time(Pos start) {
    buffer_.clear();
    Scalar s;
    s.kind = Scalar::Kind::Timestamp;
    if (digits_at(at_, 2) && at_ + 2 < t_.size() && t_[at_ + 2] == ':') {
      if (Go go = time(buffer_); go != Go::On) return go;
    } else {
      const int year = (t_[at_] - '0') * 1000 + (t_[at_ + 1] - '0') * 100 + (t_[at_ + 2] - '0') * 10 + (t_[at_ + 3] - '0');
      at_ += 5;
      int month = 0, day = 0;
      if (Go go = two_digits("date", "month", 1, 12, month); go != Go::On) return go;
      if (Go go = expect_char("date", '-'); go != Go::On) return go;
      const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
      static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      const int days = month == 2 && leap ? 29 : kDays[month - 1];
      if (Go go = two_digits("date", "day", 1, days, day); go != Go::On) return go;
      buffer_.append(t_.substr(start, 4));
      buffer_.push_back('-');
      put2(buffer_, month);
      buffer_.push_back('-');
      put2(buffer_, day);
      // A time follows after T (or t), or after a space when digits and a
      // colon come next.
      const bool t_sep = here() == 'T' || here() == 't';
      const bool space_sep = here() == ' ' && digits_at(at_ + 1, 2) && at_ + 3 < t_.size() && t_[at_ + 3] == ':';
      if (t_sep || space_sep) {
        if (t_sep && !digits_at(at_ + 1, 2)) return fail("Error while parsing value: could not determine value type", start);
        ++at_;
        buffer_.push_back('T');
        if (Go go = time(buffer_); go != Go::On) return go;
        if (here() == 'Z' || here() == 'z') {
          ++at_;
          buffer_.push_back('Z');
        } else if (here() == '+' || here() == '-') {
          const char sign = here();
          ++at_;
          int oh = 0, om = 0;
          if (Go go = two_digits("date-time offset", "hour", 0, 23, oh); go != Go::On) return go;
          if (Go go = expect_char("date-time offset", ':'); go != Go::On) return go;
          if (Go go = two_digits("date-time offset", "minute", 0, 59, om); go != Go::On) return go;
          if (oh == 0 && om == 0) {
            buffer_.push_back('Z');
          } else {
            buffer_.push_back(sign);
            put2(buffer_, oh);
            buffer_.push_back(':');
            put2(buffer_, om);
          }
        }
      }
    }
    if (!terminated(at_)) {
      if (here() == 'Z' || here() == 'z' || here() == '+' || here() == '-') {
        return fail("Error while parsing value: could not determine value type", start);
      }
      return expected("date-time", "value-terminator", at_);
    }
    s.text = buffer_;
    s.source = as_written(start);
    return sink_.scalar(s);
  }

  // -- strings
  // One escape after a backslash in a basic string, appended to `out`.
  Go escape(std::string& out) {
    const Pos at = at_;
    ++at_;  // '\'
    if (!more()) return fail("Error while parsing string: encountered end-of-file", at_);
    const char c = here();
    ++at_;
    switch (c) {
      case 'b': out.push_back('\b'); return Go::On;
      case 't': out.push_back('\t'); return Go::On;
      case 'n': out.push_back('\n'); return Go::On;
      case 'f': out.push_back('\f'); return Go::On;
      case 'r': out.push_back('\r'); return Go::On;
      case '"': out.push_back('"'); return Go::On;
      case '\\': out.push_back('\\'); return Go::On;
      case 'u': case 'U': {
        const std::size_t n = c == 'u' ? 4 : 8;
        char32_t v = 0;
        for (std::size_t k = 0; k < n; ++k) {
          const int d = hex_value(here());
          if (!more() || d < 0) return expected("unicode scalar sequence", "hex digit", at_);
          v = v * 16 + static_cast<char32_t>(d);
          ++at_;
        }
        if (v > 0x10FFFF) {
          return fail("Error while parsing unicode scalar sequence: values greater than U+10FFFF are invalid", at);
        }
        if (v >= 0xD800 && v <= 0xDFFF) {
          return fail("Error while parsing unicode scalar sequence: unicode surrogates (U+D800 - U+DFFF) are explicitly "
                      "prohibited",
                      at);
        }
        utf8::append(out, v);
        return Go::On;
      }
      default:
        at_ = at;
        return fail("Error while parsing string: escape sequence '\\" + std::string(1, c) +
                        "' is not supported in TOML 1.0.0 and earlier",
                    at + 1);
    }
  }
  // The body of a three-quoted string, from its opening quotes: a line end
  // right after them is no part of the text, CR LF reads as LF, and up to
  // two quotes may close the text's last characters. A basic one (`basic`)
  // reads escapes, and a backslash at a line's end drops the line end and
  // the white space after it.
  Go multi_line(std::string& out, char quote, bool basic) {
    const std::string where = basic ? "string" : "literal string";
    at_ += 3;
    if (here() == '\n') {
      ++at_;
    } else if (t_.substr(at_, 2) == "\r\n") {
      at_ += 2;
    }
    text_from_ = at_;
    for (;;) {
      if (!more()) return fail("Error while parsing " + where + ": encountered end-of-file", at_);
      const char c = here();
      if (c == quote && at_ + 2 < t_.size() && t_[at_ + 1] == quote && t_[at_ + 2] == quote) {
        std::size_t run = 3;
        while (run < 5 && at_ + run < t_.size() && t_[at_ + run] == quote) ++run;
        out.append(run - 3, quote);
        at_ += run;
        return Go::On;
      }
      if (basic && c == '\\') {
        std::size_t p = at_ + 1;
        while (p < t_.size() && (t_[p] == ' ' || t_[p] == '\t')) ++p;
        if (p < t_.size() && (t_[p] == '\n' || (t_[p] == '\r' && p + 1 < t_.size() && t_[p + 1] == '\n'))) {
          at_ = p;
          while (more() && (here() == ' ' || here() == '\t' || here() == '\n' ||
                            (here() == '\r' && at_ + 1 < t_.size() && t_[at_ + 1] == '\n'))) {
            ++at_;
          }
          continue;
        }
        if (Go go = escape(out); go != Go::On) return go;
        continue;
      }
      if (c == '\r') {
        if (at_ + 1 >= t_.size() || t_[at_ + 1] != '\n') {
          return fail("Error while parsing " + where + ": expected '\\n' after '\\r', saw " + seen(at_ + 1), at_ + 1);
        }
        out.push_back('\n');
        at_ += 2;
        continue;
      }
      if (c != '\n' && control(static_cast<unsigned char>(c))) {
        return fail("Error while parsing " + where + ": " + (basic ? "unescaped " : "") +
                        "control characters other than TAB (U+0009) are explicitly prohibited",
                    at_);
      }
      out.push_back(c);
      ++at_;
    }
  }
  // A basic string, on one line or (not for a key) three-quoted over several.
  Go basic_string(std::string& out, bool key) {
    if (!key && t_.substr(at_, 3) == "\"\"\"") return multi_line(out, '"', true);
    ++at_;  // '"'
    text_from_ = at_;
    for (;;) {
      if (!more()) return fail("Error while parsing string: encountered end-of-file", at_);
      const char c = here();
      if (c == '"') {
        ++at_;
        return Go::On;
      }
      if (c == '\\') {
        if (Go go = escape(out); go != Go::On) return go;
        continue;
      }
      if (c == '\n' || c == '\r') return fail("Error while parsing string: encountered end-of-line", at_);
      if (control(static_cast<unsigned char>(c))) {
        return fail("Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly "
                    "prohibited",
                    at_);
      }
      out.push_back(c);
      ++at_;
    }
  }
  Go literal_string(std::string& out, bool key) {
    if (!key && t_.substr(at_, 3) == "'''") return multi_line(out, '\'', false);
    ++at_;  // '\''
    const std::size_t from = at_;
    text_from_ = at_;
    for (;;) {
      if (!more()) return fail("Error while parsing literal string: encountered end-of-file", at_);
      const char c = here();
      if (c == '\'') break;
      if (c == '\n' || c == '\r') return fail("Error while parsing literal string: encountered end-of-line", at_);
      if (control(static_cast<unsigned char>(c))) {
        return fail("Error while parsing literal string: control characters other than TAB (U+0009) are explicitly "
                    "prohibited",
                    at_);
      }
      ++at_;
    }
    out.append(t_.substr(from, at_ - from));
    ++at_;
    return Go::On;
  }

  std::string_view t_;
  Sink& sink_;
  std::size_t at_ = 0;
  Path path_;
  std::string buffer_;  // the text of the last string or timestamp read
  std::size_t text_from_ = 0;  // where the last string's body starts
  std::string digits_;  // a number's characters without underscores
  ReadError error_;
  std::size_t next_poll_ = 0;
  bool interrupt_ = false;
  // Reading in pieces: the window of the text, and whether it ends there.
  const TextPieces* pieces_ = nullptr;
  std::string window_;
  bool ended_ = false;
};

// The keys (symbols) a table holds: a few in a list, more as bits by symbol.
// Symbols are handed out in order from 0, so a table of many members costs
// a bit a symbol there is, where a set would cost some sixty bytes a key.
class KeySet {
 public:
  // False when the key is there already; else it is added.
  bool add(Symbol k) {
    if (bits_.empty()) {
      if (std::find(few_.begin(), few_.end(), k) != few_.end()) return false;
      few_.push_back(k);
      if (few_.size() <= kFew) return true;
      for (Symbol f : few_) set(f);
      std::vector<Symbol>().swap(few_);
      return true;
    }
    if (k / 64 < bits_.size() && (bits_[k / 64] >> (k % 64) & 1)) return false;
    set(k);
    return true;
  }

 private:
  static constexpr std::size_t kFew = 16;
  void set(Symbol k) {
    if (k / 64 >= bits_.size()) bits_.resize(std::max<std::size_t>(k / 64 + 1, bits_.size() * 2), 0);
    bits_[k / 64] |= std::uint64_t{1} << (k % 64);
  }
  std::vector<Symbol> few_;
  std::vector<std::uint64_t> bits_;
};

// ---------------------------------------------------------------------------
// Straight into the document

class StreamSink {
 public:
  // `lent`: the builder reads strings in place from the text parsed.
  StreamSink(JsonEventBuilder& b, bool lent) : b_(b), lent_(lent) {
    b_.open(false, 0);
    frames_.emplace_back();
    frames_.back().kind = Kind::Table;
    frames_.back().declared = true;
  }

  Go header(const Path& path, bool array, Pos) {
    // The section's dotted tables end with it.
    close_to(section_);
    // The open tables the header's path goes through, from the root.
    std::size_t f = 1, j = 0;
    bool last_was_array = false;
    while (j < path.size() && f <= section_ && frames_[f].key == b_.intern(path[j])) {
      last_was_array = frames_[f].kind == Kind::TableArray;
      f += last_was_array ? 2 : 1;
      ++j;
    }
    if (j == path.size()) {
      if (array) {
        // The next table of an open array of tables.
        if (!last_was_array) return Go::Tree;
        close_to(f - 2);
        return element();
      }
      // A table the path opened on the way to another, now declared.
      if (last_was_array || frames_[f - 1].declared || frames_[f - 1].kind != Kind::Table) return Go::Tree;
      close_to(f - 1);
      frames_[f - 1].declared = true;
      section_ = f - 1;
      return Go::On;
    }
    close_to(f - 1);
    for (; j < path.size(); ++j) {
      const Symbol k = b_.intern(path[j]);
      if (!frames_.back().keys.add(k)) return Go::Tree;
      if (frames_.size() + 2 > kMaxTreeDepth) return Go::Tree;
      if (j + 1 == path.size() && array) {
        open(Kind::TableArray, k);
        return element();
      }
      open(Kind::Table, k);
      frames_.back().declared = j + 1 == path.size();
    }
    section_ = frames_.size() - 1;
    return Go::On;
  }

  Go key(const Path& path, Pos) {
    const std::size_t base = contexts_.empty() ? section_ : contexts_.back();
    // Dotted tables of this section or inline table still open, as far as
    // the key's path goes through them.
    std::size_t m = 0;
    while (m + 1 < path.size() && base + 1 + m < frames_.size() && frames_[base + 1 + m].key == b_.intern(path[m])) ++m;
    close_to(base + m);
    for (std::size_t i = m; i + 1 < path.size(); ++i) {
      const Symbol k = b_.intern(path[i]);
      if (!frames_.back().keys.add(k)) return Go::Tree;
      if (frames_.size() + 1 > kMaxTreeDepth) return Go::Tree;
      open(Kind::Table, k);
    }
    const Symbol last = b_.intern(path.back());
    if (!frames_.back().keys.add(last)) return Go::Tree;
    key_ = last;
    return Go::On;
  }

  Go scalar(const Scalar& s) {
    if (s.kind == Scalar::Kind::String || s.kind == Scalar::Kind::Timestamp) {
      if (lent_ && s.source != kNowhere) {
        b_.source_text(s.source, s.text.size(), take_key());
      } else {
        b_.text(s.text, take_key());
      }
      return Go::On;
    }
    value_ = tree_scalar(s);
    b_.scalar(value_, take_key());
    return Go::On;
  }
  Go open_array(Pos) {
    if (frames_.size() + 1 > kMaxTreeDepth) return Go::Tree;
    open(Kind::Array, take_key());
    return Go::On;
  }
  Go open_inline(Pos) {
    if (frames_.size() + 1 > kMaxTreeDepth) return Go::Tree;
    open(Kind::Table, take_key());
    contexts_.push_back(frames_.size() - 1);
    return Go::On;
  }
  Go close_value() {
    if (frames_.back().kind != Kind::Array) {
      // An inline table, with the dotted tables in it.
      close_to(contexts_.back());
      contexts_.pop_back();
    }
    close_to(frames_.size() - 2);
    return Go::On;
  }
  Go end() {
    close_to(0);
    b_.close();
    return Go::On;
  }

 private:
  enum class Kind : std::uint8_t { Table, TableArray, Array };
  struct Frame {
    Kind kind = Kind::Table;
    bool declared = false;  // a table a header names
    Symbol key = kNil;
    KeySet keys;
  };

  // The key of the value about to be written: a member's, else none (an
  // array's element).
  Symbol take_key() {
    const Symbol k = frames_.back().kind == Kind::Array ? 0 : key_;
    key_ = 0;
    return k;
  }
  void open(Kind kind, Symbol key) {
    b_.open(kind != Kind::Table, key);
    frames_.emplace_back();
    frames_.back().kind = kind;
    frames_.back().key = key;
  }
  Go element() {
    b_.open(false, 0);
    frames_.emplace_back();
    frames_.back().declared = true;
    section_ = frames_.size() - 1;
    return Go::On;
  }
  // Closes the frames above `keep`.
  void close_to(std::size_t keep) {
    while (frames_.size() > keep + 1) {
      frames_.pop_back();
      b_.close();
    }
  }

  JsonEventBuilder& b_;
  bool lent_;
  std::vector<Frame> frames_;
  // The inline tables being read, whose keys start at their own frames;
  // outside them keys start at the section's table.
  std::vector<std::size_t> contexts_;
  std::size_t section_ = 0;
  Symbol key_ = 0;
  TreeValue value_;
};

// ---------------------------------------------------------------------------
// Through the tree of tables

// The names' and the decoded strings' texts are no longer than the text:
// room for them up front keeps them from being copied as they grow (a copy
// holds them twice and a half at once), in a text large enough to be read
// in pieces only, whose room is mapped and costs nothing where it is never
// written.
constexpr std::size_t kNamesRoomFrom = std::size_t{1} << 16;

class TreeSink {
 public:
  // Texts that read as written are kept as their place in `text`, which
  // outlives the sink, where `lent` (the document reads them there), else
  // copied. A text read in pieces is none here, its size `size`. `room`:
  // the arrays and names of a first reading of the same text, taken over.
  TreeSink(std::string_view text, std::size_t size, bool lent, FullRecords&& room = {})
      : text_(text),
        lent_(lent),
        node_bits_(std::min<unsigned>(32, static_cast<unsigned>(std::bit_width(size + 2)))),
        meta_(std::move(room.meta)),
        key_of_(std::move(room.name)),
        bits_(std::move(room.payload)),
        pool_(std::move(room.pool)),
        names_(std::move(room.names)) {
    // A node takes two bytes of text at least: room for that many, so the
    // records never grow by copying (a copy would hold them twice at
    // once); room never written costs nothing. A smaller start where the
    // system refuses that much.
    for (const std::size_t nodes : {size / 2 + 2, size / 16 + 2, std::size_t{2}}) {
      try {
        meta_.reserve(nodes);
        key_of_.reserve(nodes);
        bits_.reserve(nodes);
        next_.reserve(nodes);
        break;
      } catch (const std::bad_alloc&) {
        continue;
      }
    }
    append(kTable | kDeclared, 0);  // the root table
    if (size >= kNamesRoomFrom) {
      pool_.reserve(size);
      names_.reserve(size);
    }
  }

  void set_parser(Parser<TreeSink>* p) { parser_ = p; }

  Go header(const Path& path, bool array, Pos at) {
    finalize_pending();
    std::uint32_t n = 0;
    std::size_t depth = 0;
    for (std::size_t j = 0; j + 1 < path.size(); ++j) {
      const Symbol k = names_.intern(path[j]);
      const std::uint32_t c = find(n, k);
      if (c == kNil) {
        n = add(n, depth, k, kTable, at);
        if (n == kNil) return Go::Fail;
        ++depth;
        continue;
      }
      if (has(c, kFrozen)) return cannot_insert(path, j + 1, c, at);
      if (kind(c) == kTableArray) {
        n = last(c);
        depth += 2;
      } else if (kind(c) == kTable) {
        n = c;
        ++depth;
      } else {
        return fail("Error while parsing table header: cannot redefine existing " + what(c) + " '" + joined(path, j + 1) +
                        "' as table",
                    at);
      }
    }
    const Symbol last_key = names_.intern(path.back());
    const std::uint32_t c = find(n, last_key);
    if (array) {
      std::uint32_t list = c;
      if (c == kNil) {
        list = add(n, depth, last_key, kTableArray, at);
        if (list == kNil) return Go::Fail;
      } else if (kind(c) != kTableArray || has(c, kFrozen)) {
        return fail("Error while parsing table header: cannot redefine existing " + what(c) + " '" + joined(path) +
                        "' as array-of-tables",
                    at);
      }
      section_ = add(list, depth + 1, 0, kTable, at);
      if (section_ == kNil) return Go::Fail;
      section_depth_ = depth + 2;
      meta_[section_] |= kDeclared;
      return Go::On;
    }
    if (c == kNil) {
      section_ = add(n, depth, last_key, kTable, at);
      if (section_ == kNil) return Go::Fail;
      section_depth_ = depth + 1;
      meta_[section_] |= kDeclared;
      return Go::On;
    }
    if (kind(c) != kTable || has(c, kFrozen)) {
      return fail("Error while parsing table header: cannot redefine existing " + what(c) + " '" + joined(path) +
                      "' as table",
                  at);
    }
    if (has(c, kDeclared)) {
      return fail("Error while parsing table header: cannot redefine existing table '" + joined(path) + "'", at);
    }
    meta_[c] |= kDeclared;
    section_ = c;
    section_depth_ = depth + 1;
    return Go::On;
  }

  Go key(const Path& path, Pos at) {
    auto [n, depth] = contexts_.empty() ? std::pair<std::uint32_t, std::size_t>{section_, section_depth_} : contexts_.back();
    for (std::size_t j = 0; j + 1 < path.size(); ++j) {
      const Symbol k = names_.intern(path[j]);
      const std::uint32_t c = find(n, k);
      if (c == kNil) {
        n = add(n, depth, k, kTable, at);
        if (n == kNil) return Go::Fail;
        ++depth;
        pend(n);
        continue;
      }
      if (kind(c) != kTable || has(c, kDeclared | kFrozen)) {
        return fail("Error while parsing key-value pair: cannot redefine existing " + what(c) +
                        " as dotted key-value pair",
                    at);
      }
      n = c;
      ++depth;
      pend(n);
    }
    const Symbol last_key = names_.intern(path.back());
    if (const std::uint32_t c = find(n, last_key); c != kNil) {
      return fail("Error while parsing key-value pair: cannot redefine existing " + what(c) + " '" +
                      joined(path) + "'",
                  at);
    }
    parent_ = {n, depth};
    key_ = last_key;
    keyed_ = true;
    return Go::On;
  }

  Go scalar(const Scalar& s) {
    std::uint8_t m = kScalar | static_cast<std::uint8_t>(static_cast<unsigned>(s.kind) << kScalarShift);
    std::uint64_t bits = 0;
    switch (s.kind) {
      case Scalar::Kind::Bool: bits = s.b ? 1 : 0; break;
      case Scalar::Kind::Int: bits = static_cast<std::uint64_t>(s.i); break;
      case Scalar::Kind::Float: bits = std::bit_cast<std::uint64_t>(s.f); break;
      case Scalar::Kind::String: case Scalar::Kind::Timestamp:
        if (lent_ && s.source != kNowhere) {
          m |= kInText;
          bits = pack(s.source, s.text.size());
        } else {
          bits = pack(pool_.size(), s.text.size());
          pool_.append(s.text);
        }
        break;
    }
    const std::uint32_t n = place(m, 0);
    if (n == kNil) return Go::Fail;
    bits_[n] = bits;
    if (s.wide) {
      // What is said of integers past 64 bits names the text's first.
      if (wide_.empty()) wide_ = s.wide_text;
      wide_texts_.emplace_back(n, s.wide_text);
    }
    return Go::On;
  }
  Go open_array(Pos at) {
    const std::uint32_t n = place(kArray | kFrozen, at);
    if (n == kNil) return Go::Fail;
    values_.emplace_back(n, value_depth_);
    return Go::On;
  }
  Go open_inline(Pos at) {
    const std::uint32_t n = place(kTable | kFrozen, at);
    if (n == kNil) return Go::Fail;
    values_.emplace_back(n, value_depth_);
    contexts_.push_back(values_.back());
    return Go::On;
  }
  Go close_value() {
    const std::uint32_t n = values_.back().first;
    values_.pop_back();
    if (kind(n) == kTable) contexts_.pop_back();
    return Go::On;
  }
  Go end() { return Go::On; }

  // The records in document order, as the document keeps them: each node's
  // place in pre-order is found by one walk (kept where its link to the
  // next sibling was), then the records are moved there in place, cycle by
  // cycle. Nothing is held twice.
  JsonDocument document(std::shared_ptr<const void> owner) {
    drop(indexes_);
    drop(pending_);
    struct Open {
      std::uint32_t node, after, count;
      bool array;
    };
    std::vector<Open> open;
    std::uint32_t pos = 0;
    for (std::uint32_t at = 0;;) {
      if (at == kNil) {
        if (open.empty()) break;
        const Open o = open.back();
        open.pop_back();
        bits_[o.node] = pack(pos, o.count);
        at = o.after;
        continue;
      }
      const std::uint32_t after = next_[at];
      next_[at] = pos++;
      NameTag tag = NameTag::Unnamed;
      if (!open.empty()) {
        Open& p = open.back();
        tag = p.array ? NameTag::Index : NameTag::Key;
        if (p.array) key_of_[at] = p.count;
        ++p.count;
      } else {
        key_of_[at] = 0;
      }
      const std::uint8_t m = meta_[at];
      if (kind(at) == kScalar) {
        meta_[at] = scalar_meta(m, tag);
        at = after;
        continue;
      }
      const bool array = kind(at) != kTable;
      meta_[at] = record_meta(array ? JsonKind::Array : JsonKind::Object, tag, SlotTag::Null);
      open.push_back({at, after, 0, array});
      at = first(at);
    }
    drop(open);
    const auto n = static_cast<std::uint32_t>(meta_.size());
    for (std::uint32_t i = 0; i < n; ++i) {
      while (next_[i] != i) {
        const std::uint32_t j = next_[i];
        std::swap(meta_[i], meta_[j]);
        std::swap(key_of_[i], key_of_[j]);
        std::swap(bits_[i], bits_[j]);
        std::swap(next_[i], next_[j]);
      }
    }
    drop(next_);
    FullRecords r;
    r.meta = std::move(meta_);
    r.name = std::move(key_of_);
    r.payload = std::move(bits_);
    r.pool = std::move(pool_);
    r.names = std::move(names_);
    if (lent_ && owner) {
      r.lent = text_;
      r.lender = std::move(owner);
    }
    r.wide_integer = std::move(wide_);
    return adopt_records(std::move(r));
  }

  // The same as a value tree.
  TreeValue tree() const { return tree_of(0); }

  ReadError error_;

 private:
  // A node's meta byte while the text is read: its kind in the low bits,
  // then a scalar's kind and whether its text is the input's, or a
  // container's state.
  static constexpr std::uint8_t kTable = 0, kTableArray = 1, kArray = 2, kScalar = 3, kKindMask = 3;
  static constexpr unsigned kScalarShift = 2;  // three bits of Scalar::Kind
  static constexpr std::uint8_t kInText = 1u << 5;
  static constexpr std::uint8_t kDeclared = 1u << 2;  // named by a header, or made by the dotted keys of an earlier section
  static constexpr std::uint8_t kPending = 1u << 3;   // made or passed through by dotted keys of this section
  static constexpr std::uint8_t kFrozen = 1u << 4;    // an inline table or an array of values: nothing more goes in
  static constexpr std::uint8_t kIndexed = 1u << 5;   // a table of more than kFewMembers, its members in an index

  std::uint8_t kind(std::uint32_t n) const { return meta_[n] & kKindMask; }
  bool has(std::uint32_t n, std::uint8_t flags) const { return kind(n) != kScalar && (meta_[n] & flags) != 0; }
  Scalar::Kind scalar_kind(std::uint32_t n) const {
    return static_cast<Scalar::Kind>((meta_[n] >> kScalarShift) & 7u);
  }
  std::uint32_t first(std::uint32_t n) const { return static_cast<std::uint32_t>(bits_[n]); }
  std::uint32_t last(std::uint32_t n) const { return static_cast<std::uint32_t>(bits_[n] >> 32); }

  std::uint8_t scalar_meta(std::uint8_t m, NameTag tag) const {
    switch (static_cast<Scalar::Kind>((m >> kScalarShift) & 7u)) {
      case Scalar::Kind::Bool: return record_meta(JsonKind::Boolean, tag, SlotTag::Bool);
      case Scalar::Kind::Int: return record_meta(JsonKind::Number, tag, SlotTag::Int);
      case Scalar::Kind::Float: return record_meta(JsonKind::Number, tag, SlotTag::Float);
      case Scalar::Kind::String: case Scalar::Kind::Timestamp: break;
    }
    return record_meta(JsonKind::String, tag, (m & kInText) ? SlotTag::SourceText : SlotTag::PoolText);
  }

  template <class V>
  static void drop(V& v) {
    V().swap(v);
  }

  Go fail(std::string what, Pos at) { return parser_->fail(std::move(what), at); }

  std::string what(std::uint32_t n) const {
    switch (kind(n)) {
      case kTable: return has(n, kFrozen) ? "inline table" : "table";
      case kTableArray: case kArray: return "array";
      default: break;
    }
    switch (scalar_kind(n)) {
      case Scalar::Kind::String: return "string";
      case Scalar::Kind::Int: return "integer";
      case Scalar::Kind::Float: return "floating-point";
      case Scalar::Kind::Bool: return "boolean";
      case Scalar::Kind::Timestamp: return "date-time";
    }
    return "value";
  }
  static std::string joined(const Path& path, std::size_t n = kNil) {
    std::string out;
    for (std::size_t k = 0; k < path.size() && k < n; ++k) {
      if (k) out.push_back('.');
      out += path[k];
    }
    return out;
  }
  Go cannot_insert(const Path& path, std::size_t n, std::uint32_t into, Pos at) {
    return fail("Error while parsing table header: cannot insert '" + joined(path) + "' into existing " + what(into) +
                    " '" + joined(path, n) + "'",
                at);
  }

  // Up to this many members a table is looked through rather than indexed.
  static constexpr std::uint32_t kFewMembers = 8;
  // The members of a larger table by key, in an open-addressing table of
  // its own of node numbers: a member's key is its record's, so a slot
  // needs no parent beside it. A text of that many bytes holds at most one
  // node a byte: node numbers take that many low bits of a slot, and a tag
  // of the key's hash the bits above, so a probe reads a node's key only
  // when they match.
  struct MemberIndex {
    std::vector<std::uint32_t> slots;
    std::uint32_t count = 0;
  };
  static std::size_t key_hash(Symbol key) {
    std::uint64_t x = key;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(x ^ (x >> 31));
  }
  std::uint32_t find(std::uint32_t parent, Symbol k) const {
    if (!has(parent, kIndexed)) {
      for (std::uint32_t c = first(parent); c != kNil; c = next_[c]) {
        if (key_of_[c] == k) return c;
      }
      return kNil;
    }
    const std::vector<std::uint32_t>& slots = indexes_.find(parent)->second.slots;
    const std::size_t mask = slots.size() - 1, h = key_hash(k);
    const std::uint32_t t = tag(h), nodes = node_mask();
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots[i];
      if (slot == kNil) return kNil;
      if ((slot & ~nodes) != t) continue;
      if (key_of_[slot & nodes] == k) return slot & nodes;
    }
  }
  std::uint32_t node_mask() const { return node_bits_ >= 32 ? kNil : (std::uint32_t{1} << node_bits_) - 1; }
  std::uint32_t tag(std::size_t h) const {
    return node_bits_ >= 32 ? 0 : static_cast<std::uint32_t>(h >> (32 + node_bits_)) << node_bits_;
  }
  void put(std::vector<std::uint32_t>& slots, std::uint32_t n, Symbol k) const {
    const std::size_t mask = slots.size() - 1, h = key_hash(k);
    std::size_t i = h & mask;
    while (slots[i] != kNil) i = (i + 1) & mask;
    slots[i] = tag(h) | n;
  }
  // A new member of `parent`, the table's last: a table of a few members
  // is looked through in its own list, and one past them has its members
  // indexed from then on.
  void member_added(std::uint32_t parent, std::uint32_t n) {
    if (!has(parent, kIndexed)) {
      std::uint32_t count = 0;
      for (std::uint32_t c = first(parent); c != kNil && count <= kFewMembers; c = next_[c]) ++count;
      if (count <= kFewMembers) return;
      meta_[parent] |= kIndexed;
      MemberIndex& index = indexes_[parent];
      index.slots.assign(32, kNil);
      for (std::uint32_t c = first(parent); c != kNil; c = next_[c]) put(index.slots, c, key_of_[c]);
      index.count = count;
      return;
    }
    MemberIndex& index = indexes_.find(parent)->second;
    // Filled to seven eighths at most, as the name table's slots are.
    if ((index.count + 1) * 8 > index.slots.size() * 7) {
      // The members again from the table's own list, the slots let go
      // first: the index is never held twice.
      const std::size_t room = index.slots.size() * 2;
      drop(index.slots);
      index.slots.assign(room, kNil);
      for (std::uint32_t c = first(parent); c != n; c = next_[c]) put(index.slots, c, key_of_[c]);
    }
    put(index.slots, n, key_of_[n]);
    ++index.count;
  }
  std::uint32_t append(std::uint8_t meta, Symbol key) {
    const auto n = static_cast<std::uint32_t>(meta_.size());
    meta_.push_back(meta);
    key_of_.push_back(key);
    bits_.push_back(~std::uint64_t{0});
    next_.push_back(kNil);
    return n;
  }
  // A new node under `parent` (a table's member, under `key`, or an
  // array's element), `depth` the parent's; kNil, with the error set, past
  // the depth bound.
  std::uint32_t add(std::uint32_t parent, std::size_t depth, Symbol key, std::uint8_t meta, Pos at) {
    if ((meta & kKindMask) != kScalar && depth + 1 >= kMaxTreeDepth) {
      fail("nesting deeper than " + std::to_string(kMaxTreeDepth) + " levels", at);
      return kNil;
    }
    if (meta_.size() >= node_mask()) {
      fail("more nodes than the text has bytes", at);
      return kNil;
    }
    const std::uint32_t n = append(meta, key);
    const std::uint32_t tail = last(parent);
    if (tail == kNil) {
      bits_[parent] = pack(n, n);
    } else {
      next_[tail] = n;
      bits_[parent] = pack(first(parent), n);
    }
    if (kind(parent) == kTable) member_added(parent, n);
    return n;
  }
  // The value about to be read goes under the key just read, or into the
  // innermost array.
  std::uint32_t place(std::uint8_t meta, Pos at) {
    std::uint32_t n;
    if (keyed_) {
      keyed_ = false;
      n = add(parent_.first, parent_.second, key_, meta, at);
      value_depth_ = parent_.second + 1;
    } else {
      n = add(values_.back().first, values_.back().second, 0, meta, at);
      value_depth_ = values_.back().second + 1;
    }
    return n;
  }
  void pend(std::uint32_t n) {
    if (!contexts_.empty() || has(n, kPending)) return;
    meta_[n] |= kPending;
    pending_.push_back(n);
  }
  // The tables that the last section's dotted keys made or passed through
  // can be neither declared nor taken up again by later dotted keys.
  void finalize_pending() {
    for (std::uint32_t n : pending_) meta_[n] = static_cast<std::uint8_t>((meta_[n] & ~kPending) | kDeclared);
    pending_.clear();
  }

  static std::uint64_t pack(std::size_t offset, std::size_t size) {
    return static_cast<std::uint64_t>(offset) | static_cast<std::uint64_t>(size) << 32;
  }
  std::string_view stored_text(std::uint32_t n) const {
    const std::string_view from = (meta_[n] & kInText) ? text_ : std::string_view(pool_);
    return from.substr(static_cast<std::uint32_t>(bits_[n]), bits_[n] >> 32);
  }
  TreeValue stored_value(std::uint32_t n) const {
    Scalar s;
    s.kind = scalar_kind(n);
    s.b = bits_[n] != 0;
    s.i = static_cast<std::int64_t>(bits_[n]);
    s.f = std::bit_cast<double>(bits_[n]);
    if (s.kind == Scalar::Kind::String || s.kind == Scalar::Kind::Timestamp) s.text = stored_text(n);
    if (s.kind == Scalar::Kind::Float && !wide_texts_.empty()) {
      for (const auto& [node, text] : wide_texts_) {
        if (node != n) continue;
        s.wide = true;
        s.wide_text = text;
      }
    }
    return tree_scalar(s);
  }
  TreeValue tree_of(std::uint32_t n) const {
    if (kind(n) == kScalar) return stored_value(n);
    TreeValue out = kind(n) == kTable ? TreeValue::object() : TreeValue::array();
    for (std::uint32_t c = first(n); c != kNil; c = next_[c]) {
      if (kind(n) == kTable) {
        out.members.emplace_back(std::string(names_.text(key_of_[c])), tree_of(c));
      } else {
        out.items.push_back(tree_of(c));
      }
    }
    return out;
  }

  Parser<TreeSink>* parser_ = nullptr;
  std::string_view text_;
  bool lent_;
  unsigned node_bits_;
  // A record a node, in the order the text writes them: the meta byte (as
  // above until the end), the key's symbol, a container's first and last
  // child or a scalar's value, and the next sibling.
  std::vector<std::uint8_t> meta_;
  std::vector<Symbol> key_of_;
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> next_;
  std::string pool_;
  NameTable names_;
  std::unordered_map<std::uint32_t, MemberIndex> indexes_;
  std::vector<std::uint32_t> pending_;
  // The arrays and inline tables being read, and the inline tables among
  // them, each with its depth.
  std::vector<std::pair<std::uint32_t, std::size_t>> values_;
  std::vector<std::pair<std::uint32_t, std::size_t>> contexts_;
  std::uint32_t section_ = 0;
  std::size_t section_depth_ = 0;
  std::pair<std::uint32_t, std::size_t> parent_{0, 0};
  std::size_t value_depth_ = 0;
  Symbol key_ = 0;
  bool keyed_ = false;
  std::string wide_;
  // The integers past 64 bits, rare: each node's text as written.
  std::vector<std::pair<std::uint32_t, std::string>> wide_texts_;
};

// The tree of the whole text, or the reader's error.
ReadResult<std::unique_ptr<TreeSink>> read_tree(std::string_view text, bool lent, FullRecords&& room = {}) {
  auto sink = std::make_unique<TreeSink>(text, text.size(), lent, std::move(room));
  Parser<TreeSink> parser(text, *sink);
  sink->set_parser(&parser);
  if (parser.run() != Go::On) return std::unexpected(parser.error());
  return sink;
}

}  // namespace

ReadResult<TreeValue> read_toml(std::string_view text) {
  auto tree = read_tree(text, false);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return (*tree)->tree();
}

std::optional<ReadResult<JsonDocument>> read_toml_document(const TextPieces& pieces, const TextPieces& again,
                                                           std::size_t size) {
  // Straight into the document first, then through the tree where the text
  // reaches back; strings are copied, as the window moves on. A statement
  // longer than the window, or any failure, whose message places it in the
  // whole text, sends the reading to the whole text.
  FullRecords room;
  {
    JsonEventBuilder b;
    b.reserve(size);
    if (size >= kNamesRoomFrom) b.names().reserve(size);
    StreamSink sink(b, false);
    Parser<StreamSink> parser(pieces, sink);
    switch (parser.run()) {
      case Go::On: return b.finish();
      case Go::Fail: return ReadResult<JsonDocument>(std::unexpected(parser.error()));
      case Go::Whole: return std::nullopt;
      case Go::Tree: room = reuse_records(b.finish()); break;
    }
  }
  auto sink = std::make_unique<TreeSink>(std::string_view(), size, false, std::move(room));
  Parser<TreeSink> parser(again, *sink);
  sink->set_parser(&parser);
  switch (parser.run()) {
    case Go::On: break;
    case Go::Fail: return ReadResult<JsonDocument>(std::unexpected(parser.error()));
    case Go::Tree: case Go::Whole: return std::nullopt;
  }
  return sink->document(nullptr);
}

ReadResult<JsonDocument> read_toml_document(std::string_view text, std::shared_ptr<const void> owner) {
  // A small text is copied out and let go: many small files kept open at
  // once would each keep the whole of theirs. A large one is read in place,
  // where its strings' copies would add to the text already held.
  constexpr std::size_t kLendFrom = std::size_t{1} << 16;
  const bool lent = owner && text.size() >= kLendFrom;
  FullRecords room;
  {
    JsonEventBuilder b;
    b.reserve(text.size());
    if (text.size() >= kNamesRoomFrom) b.names().reserve(text.size());
    if (lent) b.lend(text, owner);
    StreamSink sink(b, lent);
    Parser<StreamSink> parser(text, sink);
    switch (parser.run()) {
      case Go::On: return b.finish();
      case Go::Fail: return std::unexpected(parser.error());
      case Go::Tree: case Go::Whole: room = reuse_records(b.finish()); break;
    }
  }
  auto tree = read_tree(text, lent, std::move(room));
  if (!tree) return std::unexpected(std::move(tree.error()));
  return (*tree)->document(std::move(owner));
}

}  // namespace vesko::json
