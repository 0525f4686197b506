/*
 * Turns a tesk data text into a tree of nodes and answers queries on it. The opening functions at
 * the end build a resolution context and, where needed, turn their input into data text.
 * `build_arena` then lexes that text, loads its unit libraries and hands each data line to
 * `TeskBuilder`, which splits annotation from path, finds or adds the interior nodes, converts the
 * value and appends a leaf. Nodes, leaves, metadata and provenance entries sit in flat vectors
 * that refer to each other by 32-bit index, and names are spans into one text pool. Units must be
 * loaded before the first data line, because converting a value looks them up.
 */
#include "vesko-tesk/src/tesk_adapter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <unordered_map>

#include <malloc.h>
#include <sys/stat.h>

#include "encoding/binary_text.hpp"
#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "platform/regular_file.hpp"
#include "tesk/src/compiler.hpp"
#include "tesk/src/lexer.hpp"
#include "tesk/src/pesk.hpp"
#include "value/temporal.hpp"
#include "vesko-csv/src/csv_document.hpp"
#include "vesko-json/src/json_reader.hpp"
#include "vesko-json/src/yaml_toml.hpp"
#include "vesko-xml/src/xml_document.hpp"

namespace vesko::tesk {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '-'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text and lives no longer than it; a text of white space
// only gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The whole text must be a number: "12a" gives none, and so does a value past 64 bits such as
// "9223372036854775808". `convert` relies on that to fall back to a float or to the text.
std::optional<std::int64_t> read_integer(std::string_view t) {
  // `std::from_chars` does not accept a leading plus, so it is taken off first.
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t == "-") return std::nullopt;
  const std::size_t digits_from = t.starts_with('-') ? 1 : 0;
  for (std::size_t i = digits_from; i < t.size(); ++i) {
    if (!is_digit(t[i])) return std::nullopt;
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// Only `a` is folded to lower case, so `b` must already be lower case, and only ASCII letters are
// folded.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// Checks the shape by hand before converting, so exactly one grammar is accepted: "1.", ".5" and
// "2e-3" read, while ".", "1e" and "1.5x" give none. The sign is taken off here and put back at
// the end.
std::optional<double> read_float(std::string_view t) {
  bool negative = false;
  if (t.starts_with('+') || t.starts_with('-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (iequals(t, "inf") || iequals(t, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (iequals(t, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0;
  std::size_t whole = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++whole;
  std::size_t fraction = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++fraction;
  }
  if (whole == 0 && fraction == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (end != t.data() + t.size() && ec != std::errc::result_out_of_range) return std::nullopt;
  // `from_chars` leaves `v` untouched when the number is out of range, so `strtod` supplies the
  // limit value: "1e999" becomes infinity, and "1e-999" becomes zero.
  if (ec == std::errc::result_out_of_range) v = std::strtod(std::string(t).c_str(), nullptr);
  return negative ? -v : v;
}

// Seconds as a Duration: whole seconds floored, nanoseconds 0..999,999,999
// (a rounding that reaches a full second carries into the seconds).
Duration to_duration(double seconds) {
  // NaN passes neither range check below and must not reach the integer cast, so it becomes the
  // zero duration here.
  if (std::isnan(seconds)) return Duration{};
  // Flooring keeps the nanoseconds positive for negative input: -1.25 gives whole -2 and a
  // remainder of 0.75, stored as -2 s and 750,000,000 ns.
  const double whole = std::floor(seconds);
  // This is 2^63, the first double above the int64 range. Casting it would be undefined, so the
  // upper check includes it, while -2^63 itself still fits and the lower check leaves it out.
  constexpr double kMax = 9.2233720368547758e18;
  if (whole >= kMax) return Duration{std::numeric_limits<std::int64_t>::max(), 0};
  if (whole < -kMax) return Duration{std::numeric_limits<std::int64_t>::min(), 0};
  auto s = static_cast<std::int64_t>(whole);
  double nanos = std::trunc((seconds - whole) * 1e9);
  if (nanos < 0) nanos = 0;
  // Reached by a tiny negative value: -1e-20 floors to -1, the difference rounds to exactly 1.0
  // and gives 1e9 nanoseconds, which carry to 0 s and 0 ns.
  if (nanos >= 1e9) {
    if (s < std::numeric_limits<std::int64_t>::max()) {
      ++s;
      nanos = 0;
    } else {
      nanos = 999999999;
    }
  }
  return Duration{s, static_cast<std::uint32_t>(nanos)};
}

// Seconds written as plain decimal digits ("-1.5", "90.000000001") as a
// Duration, digit by digit: through a double, a long duration would lose
// its nanoseconds. None for any other form (an exponent, inf, nan).
std::optional<Duration> exact_seconds(std::string_view t) {
  bool negative = false;
  if (t.starts_with('+') || t.starts_with('-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  const std::size_t point = t.find('.');
  const std::string_view whole = t.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
  // One side of the point may be empty, as in "5." or ".5", but not both.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  const auto digits = [](std::string_view d) { return std::all_of(d.begin(), d.end(), is_digit); };
  if (!digits(whole) || !digits(fraction)) return std::nullopt;
  std::uint64_t w = 0;
  bool saturated = false;
  for (char c : whole) {
    // The bound leaves room for one more digit, so `w * 10 + 9` cannot wrap. Once it is passed `w`
    // stays frozen, and `saturated` alone decides the result.
    if (w > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) saturated = true;
    if (!saturated) w = w * 10 + static_cast<std::uint64_t>(c - '0');
  }
  std::uint32_t nanos = 0;
  bool beyond = false;  // a non-zero digit past the nanoseconds
  for (std::size_t i = 0; i < fraction.size(); ++i) {
    if (i < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(fraction[i] - '0');
    else if (fraction[i] != '0') beyond = true;
  }
  // Scales a short fraction up to nanoseconds: ".5" is read as 5 and multiplied by ten eight
  // times, giving 500,000,000.
  for (std::size_t i = fraction.size(); i < 9; ++i) nanos *= 10;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (saturated || w > kMax) return Duration{std::numeric_limits<std::int64_t>::max(), 0};
    return Duration{static_cast<std::int64_t>(w), nanos};
  }
  // Floored: -1.5 s is -2 s and 0.5 s; digits past the nanoseconds round the
  // part below the second down, as the truncation of a positive one does.
  const std::uint32_t below = nanos + (beyond ? 1 : 0);
  // No fraction, so no flooring is needed. A whole part of 2^63 is still allowed: the unsigned `0
  // - w` yields its bit pattern without the overflow a signed negation would have.
  if (below == 0) {
    if (saturated || w > kMax + 1) return Duration{std::numeric_limits<std::int64_t>::min(), 0};
    return Duration{static_cast<std::int64_t>(0 - w), 0};
  }
  // With a fraction the floor lies one second lower, so a whole part of 2^63 no longer fits and
  // the limit is one tighter than above.
  if (saturated || w >= kMax + 1) return Duration{std::numeric_limits<std::int64_t>::min(), 0};
  // For "-1.5", `w` is 1 and `below` is 500,000,000, giving -2 s and 500,000,000 ns. For
  // "-1.9999999995" the extra digit lifts `below` to a full second, giving -2 s and 0 ns.
  const std::int64_t seconds = -static_cast<std::int64_t>(w) - 1;
  return Duration{seconds, below == 1'000'000'000u ? 0 : 1'000'000'000u - below};
}

// What a std/enc value decodes to: its value; nothing for a kind the
// library does not name (the line's text stands); or why it does not
// decode, which the document refuses.
struct Embedded {
  std::optional<Value> value;
  std::optional<std::string> refused;
};

// Unpadded base64url, as the library's b64 type writes it: groups of four
// characters of its alphabet and a last group of two or three.
bool is_b64(std::string_view t) {
  // A last group of one character carries six bits, too few for a byte, so no encoding has that
  // length. The empty text passes.
  if (t.size() % 4 == 1) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// A value of a std/enc type: the base64url text decoded; a JSON document
// as the value it holds. Every kind but bin is UTF-8 text.
Embedded embedded_value(std::string_view type, std::string_view t) {
  static constexpr std::string_view kKinds[] = {"bin", "plain", "json", "yaml", "toml", "xml", "html", "md", "csv"};
  // Both members empty tells `convert` that the kind is unknown, which is not an error: the line's
  // text is then used.
  if (std::find(std::begin(kKinds), std::end(kKinds), type) == std::end(kKinds)) return {};
  std::optional<std::string> bytes;
  if (is_b64(t)) bytes = encoding::decode_scheme("base64url", t);
  if (!bytes) return {std::nullopt, std::string("is not base64url (its alphabet, no padding)")};
  // The check runs before the readers below, so each of them gets valid UTF-8.
  if (type != "bin" && !utf8::valid(*bytes)) return {std::nullopt, std::string("is not UTF-8 text")};
  if (type == "json") {
    auto doc = json::read_json(std::string_view(*bytes), false);
    if (!doc) return {std::nullopt, "does not read as JSON: " + doc.error().to_string()};
    // JSON is the one kind that becomes a structured value; the others end as text at the bottom
    // of the function.
    return {json::document_value(*doc), std::nullopt};
  }
  // The other structured kinds stand as their text, once it is known to read
  // as its kind: a text that does not is no value of that type.
  std::optional<std::string> broken;
  // The parsed result is thrown away, as only success counts here. "plain", "html" and "md" have
  // no reader and need only be UTF-8, and "bin" passes as it is. CSV is read with a comma as
  // separator.
  if (type == "yaml") {
    if (auto r = json::read_yaml(*bytes); !r) broken = "does not read as YAML: " + r.error().to_string();
  } else if (type == "toml") {
    if (auto r = json::read_toml(*bytes); !r) broken = "does not read as TOML: " + r.error().to_string();
  } else if (type == "xml") {
    if (auto r = xml::XmlDocument::parse(*bytes); !r) broken = "does not read as XML: " + r.error().display();
  } else if (type == "csv") {
    if (auto r = csv::CsvAdapter::parse(*bytes, ','); !r) broken = "does not read as CSV: " + r.error().to_string();
  }
  if (broken) return {std::nullopt, std::move(broken)};
  return {Value::of_owned_text(std::move(*bytes)), std::nullopt};
}

// The span item ("..num", "..time") of a standard library's type, or empty.
std::string_view std_type_span(std::string_view word) {
  // The word must hold a slash, which `convert` checks before calling. The last one splits it:
  // "std/a/b" looks for type "b" in library "std/a".
  const std::size_t slash = word.rfind('/');
  const TypeLibrary* lib = resolve_std_types(word.substr(0, slash));
  if (lib == nullptr) return {};
  const auto it = lib->types.find(word.substr(slash + 1));
  if (it == lib->types.end()) return {};
  for (const auto& item : it->second.constraints) {
    if (const auto* span = std::get_if<SpanItem>(&item)) return span->text;
  }
  return {};
}

// A constraint item after a type word: a pattern, a range, an enumeration,
// a length or a span. The position after it, or none when none starts here.
std::optional<std::size_t> skip_item(std::string_view a, std::size_t i) {
  // Finds the closing mark, ignoring any inside double quotes, so `["]"]` ends at its last
  // character. A doubled quote flips the flag twice and changes nothing. An item that is never
  // closed gives none.
  auto close = [&](std::size_t from, char open, char end) -> std::optional<std::size_t> {
    if (from >= a.size() || a[from] != open) return std::nullopt;
    bool quoted = false;
    for (std::size_t j = from + 1; j < a.size(); ++j) {
      if (a[j] == '"') quoted = !quoted;
      else if (!quoted && a[j] == end) return j + 1;
    }
    return std::nullopt;
  };
  if (i >= a.size()) return std::nullopt;
  switch (a[i]) {
    case '/':
      for (std::size_t j = i + 1; j < a.size(); ++j) {
        // A backslash hides the next character, so the pattern `/a\/b/` ends at its last slash and
        // not at the escaped one.
        if (a[j] == '\\') ++j;
        else if (a[j] == '/') return j + 1;
      }
      return std::nullopt;
    case '[': return close(i, '[', ']');
    case '{': return close(i, '{', '}');
    // A "#" starts a length item only before "[" or "{". Otherwise none is returned and
    // `data_line` reads the "#" as the start of a provenance id.
    case '#':
      if (i + 1 < a.size() && a[i + 1] == '[') return close(i + 1, '[', ']');
      if (i + 1 < a.size() && a[i + 1] == '{') return close(i + 1, '{', '}');
      return std::nullopt;
    case '.':
      if (i + 1 < a.size() && a[i + 1] == '.') {
        std::size_t j = i + 2;
        while (j < a.size() && (is_name_char(a[j]))) ++j;
        // A bracket right after the span name belongs to the same item, so "..num[0,9]" is skipped
        // in one step. If the bracket never closes, only the name is skipped.
        if (j < a.size() && a[j] == '[') {
          if (auto e = close(j, '[', ']')) return e;
        }
        return j;
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

struct StringViewHash {
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace

// Fills one adapter from a data text.
class TeskBuilder {
 public:
  using Span = TeskAdapter::Span;
  explicit TeskBuilder(TeskAdapter& a, std::size_t text_size) : a_(a) {
    // Every pooled text is a piece of the data text, at most unquoted, so
    // the pool never outgrows it and views into it stay valid.
    a_.pool_.reserve(text_size + 1);
    // Node 0 is the root, and its index doubles as "no parent to report" in the queries.
    // `last_child_` runs parallel to the node vector, so each push to one needs a push to the
    // other.
    a_.nodes_.push_back(TeskAdapter::Node{});
    last_child_.push_back(TeskAdapter::kNone);
  }

  // Equal texts share one span, which keeps names and sources repeated on many lines from growing
  // the pool.
  Span intern(std::string_view t) {
    const auto it = interned_.find(t);
    if (it != interned_.end()) return it->second;
    Span s{static_cast<std::uint32_t>(a_.pool_.size()), static_cast<std::uint32_t>(t.size())};
    a_.pool_.append(t);
    // The key must view the pool and not `t`: the caller's text may be `scratch_`, which the next
    // quoted name overwrites.
    interned_.emplace(std::string_view(a_.pool_).substr(s.offset, s.length), s);
    return s;
  }
  // Once-off texts (provenance) go to the pool without the table.
  Span pooled(std::string_view t) {
    Span s{static_cast<std::uint32_t>(a_.pool_.size()), static_cast<std::uint32_t>(t.size())};
    a_.pool_.append(t);
    return s;
  }

  Result<void> data_line(std::string_view left, std::string_view value);
  void reserve(std::size_t nodes) {
    // `last_child_` gets one entry per node, while `interior_` holds interior nodes only, hence
    // the smaller share.
    last_child_.reserve(nodes);
    interior_.reserve(nodes / 4);
  }

 private:
  // An array and a record key of the same text ("@x" and "\"@x\"") are
  // two namespaces.
  struct ChildKey {
    // Stored keys view the pool; a key made only for a lookup may view `scratch_`.
    std::uint32_t parent;
    std::string_view name;
    bool array;
    bool operator==(const ChildKey&) const = default;
  };
  struct ChildKeyHash {
    std::size_t operator()(const ChildKey& k) const noexcept {
      return (std::hash<std::string_view>{}(k.name) * 31 + k.parent) * 2 + (k.array ? 1 : 0);
    }
  };

  // Adds a node as the last child of `parent`, so siblings keep the order of the document.
  // `last_child_` makes this constant time, with no walk along the sibling links.
  Result<std::uint32_t> append(std::uint32_t parent, Span name) {
    // Indexes are 32 bits wide and `kNone` is reserved for "no node", so no node may get that
    // index.
    if (a_.nodes_.size() >= TeskAdapter::kNone) {
      return std::unexpected(other_error("a tesk document holds more nodes than 4,294,967,294"));
    }
    const auto id = static_cast<std::uint32_t>(a_.nodes_.size());
    TeskAdapter::Node n;
    n.parent = parent;
    n.name = name;
    a_.nodes_.push_back(n);
    last_child_.push_back(TeskAdapter::kNone);
    // The reference is taken after `push_back`, which may move the vector and would leave an
    // earlier reference dangling.
    TeskAdapter::Node& p = a_.nodes_[parent];
    if (last_child_[parent] == TeskAdapter::kNone) p.first_child = id;
    else a_.nodes_[last_child_[parent]].next_sibling = id;
    last_child_[parent] = id;
    return id;
  }

  // `refused` is set for an embedded value that does not decode.
  Value convert(std::string_view word, std::string_view unit, bool has_unit, std::string_view v, bool& record_type,
                std::optional<std::string>& refused);

  TeskAdapter& a_;
  // The keys are views into the adapter's pool, so they hold only while the pool does not
  // reallocate.
  std::unordered_map<std::string_view, Span, StringViewHash> interned_;
  // (parent, name) to the first interior child of that name.
  std::unordered_map<ChildKey, std::uint32_t, ChildKeyHash> interior_;
  // Remembers the span item per type word, the empty one included, so a library is searched once
  // per word. The keys view the data lines, whose text must outlive the builder.
  std::unordered_map<std::string_view, std::string_view, StringViewHash> spans_;
  // Holds one unquoted name at a time, and only until `intern` has copied it.
  std::string scratch_;
  // Each node's last child while siblings are linked.
  std::vector<std::uint32_t> last_child_;

 public:
  std::string unquoted(std::string_view t) {
    // Strips the outer quotes and folds each doubled quote into one: `"a""b"` becomes `a"b`. A
    // text not quoted at both ends is returned as it stands.
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
      std::string out;
      const std::string_view inner = t.substr(1, t.size() - 2);
      for (std::size_t i = 0; i < inner.size(); ++i) {
        out.push_back(inner[i]);
        if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
      }
      return out;
    }
    return std::string(t);
  }
};

// The unit is tried before the type word: a number with a known unit becomes a duration or a
// quantity whatever its word says. Failing that, the word decides, and a text that does not fit
// its word is kept untrimmed as text. `record_type` tells `data_line` whether the word must be
// kept as metadata because the value alone does not show it.
Value TeskBuilder::convert(std::string_view word, std::string_view unit, bool has_unit, std::string_view v,
                           bool& record_type, std::optional<std::string>& refused) {
  const std::string_view t = trim(v);
  record_type = false;
  refused.reset();
  if (has_unit) {
    if (auto x = read_float(t)) {
      if (auto resolved = resolve_unit(unit, a_.units_)) {
        const UnitDef def = engine_unit(*resolved);
        if (def.expansion == "s") {
          // The digit-by-digit path works only when no scaling is needed. With a factor of 60,
          // "1.5" goes through a double and gives 90 s, as does a form `exact_seconds` does not
          // read, such as "1e3", at factor 1.
          if (def.factor == 1.0) {
            if (auto d = exact_seconds(t)) return Value::of_duration(*d);
          }
          return Value::of_duration(to_duration(*x * def.factor));
        }
        // A unit that expands to nothing or to "1" makes no quantity; the type word below decides
        // the value.
        if (!def.expansion.empty() && def.expansion != "1") {
          Quantity q;
          q.unit = def.expansion;
          q.magnitude = *x * def.factor;
          // The magnitude is in the expanded unit, and the written form is kept beside it: "5"
          // with a factor of 1000 has magnitude 5000 and written number 5.
          q.written = WrittenForm{*x, std::string(unit)};
          return Value::of_quantity(std::move(q));
        }
      }
    }
  }
  if (word == "null") return Value::null();
  if (word == "bool") return Value::of_bool(t == "true");
  if (word == "int") {
    if (auto i = read_integer(t)) return Value::of_int(*i);
    return Value::of_text(v);
  }
  if (word == "float") {
    if (auto f = read_float(t)) return Value::of_float(*f);
    return Value::of_text(v);
  }
  if (word == "str") return Value::of_text(v);
  // From here on the word is not a built-in one, so every path below asks for it to be recorded.
  record_type = true;
  if (word.find('/') == std::string_view::npos) return Value::of_text(v);
  if (word.starts_with("std/enc/")) {
    // 8 is the length of "std/enc/", which leaves the bare kind, such as "json".
    Embedded decoded = embedded_value(word.substr(8), t);
    if (decoded.value) return std::move(*decoded.value);
    refused = std::move(decoded.refused);
    return Value::of_text(v);
  }
  auto it = spans_.find(word);
  if (it == spans_.end()) it = spans_.emplace(word, std_type_span(word)).first;
  if (it->second == "..num") {
    // The integer goes first because a double would round a large one: 9007199254740993 would
    // become 9007199254740992. An integer past 64 bits still reads as a float.
    if (auto i = read_integer(t)) return Value::of_int(*i);
    if (auto f = read_float(t)) return Value::of_float(*f);
  } else if (it->second == "..time") {
    if (auto instant = temporal::parse_instant(t)) return Value::of_instant(*instant);
  }
  return Value::of_text(v);
}

// Takes a line of the form `!annotation'namepath::field` and adds one leaf under the nodes its
// path names. For `!int?s1#ab'a/b::c` the annotation is `int?s1#ab`, the nodes are "a" and "b",
// and the field is "c". A line without an apostrophe or without a "::" adds nothing and is no
// error.
Result<void> TeskBuilder::data_line(std::string_view left, std::string_view value) {
  const std::size_t apostrophe = left.find('\'');
  if (apostrophe == std::string_view::npos) return {};
  const std::string_view annotation = left.substr(1, apostrophe - 1);
  const std::string_view path = left.substr(apostrophe + 1);

  // The path: the last "::" outside quotes splits it.
  std::optional<std::size_t> split;
  {
    bool quoted = false;
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (path[i] == '"') {
        quoted = !quoted;
      } else if (!quoted && path[i] == ':' && i + 1 < path.size() && path[i + 1] == ':') {
        // Each later match replaces the earlier one, so "x::y::z" has namepath "x::y" and field
        // "z". Stepping over the second colon makes "a:::b" split at its first pair, leaving the
        // field ":b".
        split = i;
        quoted = false;
        ++i;
      }
    }
  }
  if (!split) return {};

  // The annotation: the type word read as a name, constraint items skipped,
  // then the unit and the provenance.
  std::size_t i = 0;
  while (i < annotation.size() && is_name_char(annotation[i])) ++i;
  // A slash joins the word only when a name character follows, as in "std/enc/json". In `str/^a/`
  // it opens a pattern, which is left to `skip_item`.
  while (i + 1 < annotation.size() && annotation[i] == '/' && is_name_char(annotation[i + 1])) {
    ++i;
    while (i < annotation.size() && is_name_char(annotation[i])) ++i;
  }
  const std::string_view word = annotation.substr(0, i);
  while (auto next = skip_item(annotation, i)) i = *next;
  // Anything else up to the unit or provenance still belongs to the word's
  // text as written; it never names a type.
  while (i < annotation.size() && annotation[i] != ':' && annotation[i] != '?' && annotation[i] != '#') ++i;
  std::string_view unit;
  // Kept apart from the text because a ":" with nothing after it still counts as a unit that was
  // written.
  bool has_unit = false;
  if (i < annotation.size() && annotation[i] == ':') {
    const std::size_t from = i + 1;
    i = from;
    while (i < annotation.size() && annotation[i] != '?' && annotation[i] != '#') ++i;
    unit = annotation.substr(from, i - from);
    has_unit = true;
  }
  // A leaf refers to its entries as a start and a count, so the entries of one line must stay
  // contiguous: nothing else may be added to the vector before the count is taken below.
  const auto entries_begin = static_cast<std::uint32_t>(a_.entries_.size());
  std::uint32_t elided = 0;
  if (i < annotation.size() && annotation[i] == '?') {
    std::string_view list = annotation.substr(i + 1);
    while (true) {
      const std::size_t semi = list.find(';');
      const std::string_view item = list.substr(0, semi);
      if (!item.empty()) {
        // An item such as "+3" is no source but the number of entries left out. A second plus is
        // allowed, a malformed number counts as 0, and a later such item replaces an earlier one.
        if (item.starts_with('+')) {
          std::string_view digits = item.substr(1);
          if (digits.starts_with('+')) digits.remove_prefix(1);
          std::uint32_t n = 0;
          const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
          elided = (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) ? n : 0;
        } else {
          TeskAdapter::Entry e;
          std::string_view head = item;
          // The id is cut off at the last "#" before the "@" is looked for, so an "@" inside the
          // id is not taken for the instant. "s1@t#ab" gives source "s1", instant "t" and id "ab".
          if (const std::size_t hash = item.rfind('#'); hash != std::string_view::npos) {
            e.dpid = pooled(item.substr(hash + 1));
            head = item.substr(0, hash);
          }
          if (const std::size_t at = head.find('@'); at != std::string_view::npos) {
            e.instant = pooled(head.substr(at + 1));
            head = head.substr(0, at);
          }
          e.source = intern(head);
          a_.entries_.push_back(e);
        }
      }
      if (semi == std::string_view::npos) break;
      list.remove_prefix(semi + 1);
    }
  } else if (i < annotation.size() && annotation[i] == '#') {
    TeskAdapter::Entry e;
    // The short form "#id" names no source. The empty text stands for that, and the queries below
    // treat it as none.
    e.source = intern("");
    e.dpid = pooled(annotation.substr(i + 1));
    a_.entries_.push_back(e);
  }

  // Walk down the namepath, reusing the first interior child of each name.
  std::uint32_t at = 0;
  const std::string_view ns = path.substr(0, *split);
  std::size_t start = 0;
  while (start <= ns.size()) {
    std::size_t end = start;
    bool quoted = false;
    // A slash inside quotes is part of the name, so `a/"b/c"` has two pieces.
    while (end < ns.size() && (quoted || ns[end] != '/')) {
      if (ns[end] == '"') quoted = !quoted;
      ++end;
    }
    const std::string_view piece = ns.substr(start, end - start);
    start = end + 1;
    // Empty pieces are skipped, so "a//b" and "/a/b/" name the same node as "a/b". An empty
    // namepath leaves the field directly under the root.
    if (piece.empty()) {
      if (end >= ns.size()) break;
      continue;
    }
    // The array mark stands outside the quotes: "@x" quoted whole is a key
    // of that text, @x and @"x" the array x.
    const bool array = piece.front() == '@';
    const std::string_view bare = array ? piece.substr(1) : piece;
    const bool needs_unquote = bare.size() >= 2 && bare.front() == '"' && bare.back() == '"';
    // The mark is put back in front of the unquoted text, so `@"x"` and `@x` both give the name
    // "@x" and meet in the same node.
    if (needs_unquote) scratch_ = (array ? "@" : "") + unquoted(bare);
    const std::string_view name = needs_unquote ? std::string_view(scratch_) : piece;
    const auto found = interior_.find(ChildKey{at, name, array});
    if (found != interior_.end()) {
      at = found->second;
    } else {
      const Span s = intern(name);
      auto id = append(at, s);
      if (!id) return std::unexpected(std::move(id.error()));
      a_.nodes_[*id].array = array;
      // The key is built from the pooled text, as `name` may view `scratch_`, which the next
      // quoted piece overwrites.
      interior_.emplace(ChildKey{at, a_.text(s), array}, *id);
      at = *id;
    }
    if (end >= ns.size()) break;
  }
  const std::string_view field_text = path.substr(*split + 2);
  const bool quoted_field = field_text.size() >= 2 && field_text.front() == '"' && field_text.back() == '"';
  if (quoted_field) scratch_ = unquoted(field_text);
  const Span field = intern(quoted_field ? std::string_view(scratch_) : field_text);
  // A field always gets a new node and never enters `interior_`. A repeated field therefore gives
  // a second leaf, and a leaf may share its name with an interior sibling.
  auto id = append(at, field);
  if (!id) return std::unexpected(std::move(id.error()));
  TeskAdapter::Leaf leaf;
  bool record_type = false;
  std::optional<std::string> refused;
  leaf.value = convert(word, unit, has_unit, value, record_type, refused);
  if (refused) {
    // An embedded value that does not decode is no value: handing on its
    // encoded text would pass it off as the value it stands for. A text
    // kind holds UTF-8 text (bin is the kind for bytes).
    return std::unexpected(other_error("the " + std::string(word) + " value of " + debug_quote(excerpt(path)) + " " +
                                       *refused));
  }
  TeskAdapter::LeafMeta meta;
  if (record_type && !(leaf.value.is_duration() || leaf.value.is_quantity())) meta.type = intern(word);
  if (has_unit) meta.unit = intern(unit);
  meta.entries_begin = entries_begin;
  meta.entries_count = static_cast<std::uint32_t>(a_.entries_.size() - entries_begin);
  meta.elided = elided;
  // Many leaves have nothing to record, so a metadata entry is made only when needed; otherwise
  // the leaf keeps its default index.
  if (meta.type.present() || meta.unit.present() || meta.entries_count > 0 || meta.elided > 0) {
    leaf.meta = static_cast<std::uint32_t>(a_.metas_.size());
    a_.metas_.push_back(meta);
  }
  // The index is taken before the push, so it is the place the new leaf lands in.
  a_.nodes_[*id].leaf = static_cast<std::uint32_t>(a_.leaves_.size());
  a_.leaves_.push_back(std::move(leaf));
  return {};
}

Result<TeskAdapter> TeskAdapter::build(std::string_view text, ResolutionContext& context) {
  // Spans hold 32-bit offsets and lengths into a pool about as large as the text, so a longer text
  // could not be addressed.
  if (text.size() >= kNone) return std::unexpected(other_error("a tesk data text of 4 GiB or more is not opened"));
  // The work is a separate function so that the lexed lines and the builder are destroyed by the
  // time the heap is trimmed.
  auto result = build_arena(text, context);
  // The build's working tables are gone: give their pages back.
  ::malloc_trim(0);
  return result;
}

// Goes over the lines three times: for declarations, for a count and for the data. Registry and
// unit declarations thus apply to the whole document, even to data lines above them.
Result<TeskAdapter> TeskAdapter::build_arena(std::string_view text, ResolutionContext& context) {
  auto lexed = lex(text, LexMode::DocumentMode);
  if (!lexed) return std::unexpected(TeskError(lexed.error()));
  TeskAdapter a;
  TeskBuilder b(a, text.size());
  RegistryPairs registry;
  std::vector<std::string_view> libraries;
  for (const LexedLine& l : *lexed) {
    if (l.kind.type != LineType::Decl) continue;
    const std::string_view t = l.kind.text;
    if (t.starts_with(".!registry")) {
      // 10 is the length of ".!registry". The rest splits at its first "=", and a line without one
      // is ignored.
      const std::string_view rest = trim(t.substr(10));
      const std::size_t eq = rest.find('=');
      if (eq != std::string_view::npos) registry.emplace_back(trim(rest.substr(0, eq)), trim(rest.substr(eq + 1)));
    } else if (t.starts_with(".!units")) {
      libraries.push_back(trim(t.substr(7)));
    }
  }
  // Runs only after every line has been seen, as a registry pair may stand below the units line
  // that needs it.
  for (std::string_view lib : libraries) {
    auto table = context.unit_definitions(lib, registry);
    // A library that cannot be loaded does not fail the document. Its units stay unknown, and
    // values that use them are read by their type word.
    if (!table) continue;
    // For a unit defined twice, the library declared later wins.
    for (auto& [name, def] : *table) a.units_.insert_or_assign(name, std::move(def));
  }
  // Sized once from the data lines: every one is a leaf, and the interior
  // nodes are usually fewer than a quarter of them.
  std::size_t data_lines = 0;
  for (const LexedLine& l : *lexed) data_lines += l.kind.type == LineType::Content && l.kind.text.starts_with('!');
  a.leaves_.reserve(data_lines);
  // An estimate and not a limit: 100 data lines reserve room for 100 + 25 + 16 = 141 nodes.
  a.nodes_.reserve(data_lines + data_lines / 4 + 16);
  b.reserve(data_lines + data_lines / 4 + 16);
  for (const LexedLine& l : *lexed) {
    const LineKind& k = l.kind;
    if (k.type == LineType::Decl && k.text.starts_with(".?")) {
      const std::string_view rest = k.text.substr(2);
      std::size_t ws = 0;
      while (ws < rest.size() && !is_space(rest[ws])) ++ws;
      // The id runs to the first white space and the rest describes it; a line with an id alone
      // declares nothing.
      if (ws >= rest.size()) continue;
      a.declared_sources_.emplace_back(b.intern(rest.substr(0, ws)), b.pooled(trim(rest.substr(ws + 1))));
    } else if (k.type == LineType::Content && k.text.starts_with('!')) {
      if (auto r = b.data_line(k.text, k.value); !r) return std::unexpected(std::move(r.error()));
    }
  }
  return a;
}

std::vector<NodeId> TeskAdapter::children(NodeId node) const {
  std::vector<NodeId> out;
  each_child(node, [&](NodeId c) {
    out.push_back(c);
    return true;
  });
  return out;
}

// The name is lent from the pool and not copied, so it must not outlive the adapter. The root and
// an index out of range have no name.
AdapterText TeskAdapter::name(NodeId node) const {
  if (node == 0 || node >= nodes_.size()) return {};
  return AdapterText::lend(text(nodes_[node].name));
}

std::optional<NodeId> TeskAdapter::parent(NodeId node) const {
  if (node == 0 || node >= nodes_.size()) return std::nullopt;
  return NodeId{nodes_[node].parent};
}

std::optional<Value> TeskAdapter::property(NodeId node, std::string_view name) const {
  std::optional<Value> out;
  each_child(node, [&](NodeId c) {
    // Only leaves count, so an interior child of the same name is passed over. The first match
    // wins, and returning false ends the walk.
    if (nodes_[c].leaf != kNone && text(nodes_[c].name) == name) {
      out = leaves_[nodes_[c].leaf].value;
      return false;
    }
    return true;
  });
  return out;
}

std::optional<Value> TeskAdapter::default_value(NodeId node) const {
  if (const Leaf* l = leaf_of(node)) return l->value;
  return std::nullopt;
}

std::optional<std::string_view> TeskAdapter::declared(std::string_view id) const {
  // A plain search in document order, so the first declaration of an id wins.
  for (const auto& [source, described] : declared_sources_) {
    if (text(source) == id) return text(described);
  }
  return std::nullopt;
}

AdapterText TeskAdapter::member_name(NodeId node) const {
  if (node == 0 || node >= nodes_.size() || !nodes_[node].array) return {};
  // The first character can be dropped unseen: `data_line` sets `array` only for a piece that
  // starts with "@", and that mark is kept in the stored name.
  return AdapterText::lend(text(nodes_[node].name).substr(1));
}

std::optional<Value> TeskAdapter::metadata(NodeId node, std::string_view key) const {
  if (node >= nodes_.size()) return std::nullopt;
  const Leaf* leaf = leaf_of(node);
  // Interior nodes, the root included, answer only "type"; every other key gives none for them.
  if (leaf == nullptr) {
    if (key == "type") return Value::of_text(nodes_[node].array ? "array" : "object");
    return std::nullopt;
  }
  const LeafMeta* l = &meta_of(*leaf);
  // The keys with a single answer read the first entry only; "sources" goes through them all.
  const Entry* first = l->entries_count > 0 ? &entries_[l->entries_begin] : nullptr;
  if (key == "type") return l->type.present() ? std::optional(Value::of_text(text(l->type))) : std::nullopt;
  if (key == "unit") return l->unit.present() ? std::optional(Value::of_text(text(l->unit))) : std::nullopt;
  if (key == "dpid") {
    if (first == nullptr || !first->dpid.present()) return std::nullopt;
    return Value::of_text(text(first->dpid));
  }
  if (key == "source") {
    if (first == nullptr || text(first->source).empty()) return std::nullopt;
    return Value::of_text(text(first->source));
  }
  if (key == "sources") {
    std::vector<Value> ids;
    for (std::uint32_t k = 0; k < l->entries_count; ++k) {
      const std::string_view id = text(entries_[l->entries_begin + k].source);
      if (!id.empty()) ids.push_back(Value::of_text(id));
    }
    // A leaf without sources gives an empty list here, not none as the other keys do.
    return Value::of_list(std::move(ids));
  }
  if (key == "timestamp") {
    if (first == nullptr || !first->instant.present()) return std::nullopt;
    return Value::of_text(text(first->instant));
  }
  if (key == "source-uri") {
    if (first == nullptr || text(first->source).empty()) return std::nullopt;
    // Unlike `provenance_chain`, this does not fall back to the bare id: an undeclared source has
    // no answer.
    if (auto d = declared(text(first->source))) return Value::of_text(*d);
    return std::nullopt;
  }
  return std::nullopt;
}

ProvenanceChain TeskAdapter::provenance_chain(NodeId node) const {
  ProvenanceChain chain;
  const Leaf* leaf = leaf_of(node);
  if (leaf == nullptr) return chain;
  const LeafMeta* l = &meta_of(*leaf);
  chain.elided = l->elided;
  for (std::uint32_t k = 0; k < l->entries_count; ++k) {
    const Entry& e = entries_[l->entries_begin + k];
    Provenance p;
    const std::string_view id = text(e.source);
    // The declared description stands in for the id; an id without a declaration is used as it is.
    if (!id.empty()) p.source = std::string(declared(id).value_or(id));
    if (e.instant.present()) {
      const std::string_view t = text(e.instant);
      std::optional<Temporal> instant = temporal::parse_instant(t);
      // Two written forms are tried. An instant that fits neither is dropped, while the entry
      // keeps its source and id.
      if (!instant) instant = temporal::parse_compact_utc(t);
      if (instant) {
        p.instant = *instant;
        p.instant_from = InstantFrom::Node;
      }
    }
    if (e.dpid.present()) p.dpid = std::string(text(e.dpid));
    // An entry with nothing left is not passed on, so the chain may be shorter than the leaf's
    // entry count.
    if (p.is_empty()) continue;
    chain.entries.push_back(std::move(p));
  }
  return chain;
}

Provenance TeskAdapter::provenance(NodeId node) const {
  ProvenanceChain chain = provenance_chain(node);
  if (chain.entries.empty()) return {};
  return std::move(chain.entries.front());
}

std::optional<UnitDef> TeskAdapter::unit(std::string_view name) const {
  // Searches the same table `convert` used, so a unit resolves here just as it did during the
  // build.
  auto resolved = resolve_unit(name, units_);
  if (!resolved) return std::nullopt;
  return engine_unit(*resolved);
}

std::string TeskAdapter::locator(NodeId node) const {
  if (node == 0 || node >= nodes_.size()) return "/";
  std::vector<std::string_view> names;
  std::uint32_t at = static_cast<std::uint32_t>(node);
  // Parents always precede their children, so the walk ends at the root.
  while (at != 0 && at != kNone) {
    names.push_back(text(nodes_[at].name));
    at = nodes_[at].parent;
  }
  const bool leaf = nodes_[node].leaf != kNone;
  std::string out;
  // `names` runs from the node up to the root, so it is read backwards, stopping before a leaf's
  // own name. For leaf "c" in "a/b" it is c, b, a: the loop adds "/a" and "/b", then "::c"
  // follows, giving "/a/b::c".
  for (std::size_t k = names.size(); k-- > (leaf ? 1 : 0);) {
    out += '/';
    out += names[k];
  }
  if (leaf) {
    out += "::";
    out += names.front();
  }
  return out;
}

namespace {

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  // The size is capped, and any failure to read gives none, which `load_source` treats as no
  // configuration.
  auto read = platform::read_regular(path.string(), kMaxLibraryBytes);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace

ResolutionContext load_source(const std::optional<std::filesystem::path>& directory) {
  ProjectConfig config;
  if (directory) {
    if (auto text = read_file_bytes(*directory / "tesk.tesk")) {
      if (auto read = read_project_config(*text, *directory)) config = std::move(*read);
    }
    // Set after the read, because the move above replaces the whole configuration; it holds even
    // when the file is absent or does not parse.
    config.base_directory = *directory;
  }
  return ResolutionContext(std::move(config));
}

Result<TeskAdapter> open_document(std::string_view text, const std::optional<std::filesystem::path>& directory) {
  // The text is taken as data text already, so it goes to the build without compiling or
  // denormalizing.
  ResolutionContext context = load_source(directory);
  return TeskAdapter::build(text, context);
}

Result<TeskAdapter> open_annotations(std::string_view text, const std::optional<std::filesystem::path>& directory) {
  ResolutionContext context = load_source(directory);
  std::string data;
  {
    // The compiled form lives only inside this block, so its memory is released before the tree is
    // built.
    auto compiled = compile(text, context);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    auto denormalized = denormalize(*compiled);
    if (!denormalized) return std::unexpected(std::move(denormalized.error()));
    data = std::move(*denormalized);
  }
  return TeskAdapter::build(data, context);
}

Result<TeskAdapter> open_raw_stream(std::string_view text, const std::optional<std::filesystem::path>& directory) {
  // The input is already in compiled form, so only the denormalizing step is needed. The
  // configuration is read after it, and not at all if it fails.
  auto data = denormalize(text);
  if (!data) return std::unexpected(std::move(data.error()));
  ResolutionContext context = load_source(directory);
  return TeskAdapter::build(*data, context);
}

}  // namespace vesko::tesk
