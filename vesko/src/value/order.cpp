// The one total order of values, their truth, and their conversions into
// numbers, time parts, periods, quantities and column types.

#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "number/number.hpp"
#include "value/key_hash.hpp"
#include "value/value.hpp"

namespace vesko::value {

namespace {

thread_local DiagnosticWriter g_diagnostic_writer = nullptr;
thread_local DiagnosticProbe g_diagnostic_probe = nullptr;

SortKey number_key(double x) {
  SortKey k;
  set_number_key(x, k);
  return k;
}

double seconds_of(std::int64_t seconds, std::uint32_t nanos) {
  return static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9;
}

// IEEE 754 total order as a signed integer.
std::int64_t total_order_bits(double d) {
  auto b = std::bit_cast<std::int64_t>(d);
  return b < 0 ? b ^ std::numeric_limits<std::int64_t>::max() : b;
}

std::strong_ordering compare_texts(const std::string& a, const std::string& b) {
  int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// Seconds and nanoseconds of a finite float: floor with saturation, and the
// fraction in nanoseconds; a fraction that rounds to a whole second carries.
std::pair<std::int64_t, std::uint32_t> split_float_seconds(double f) {
  double fl = std::floor(f);
  std::int64_t secs;
  if (fl >= 9223372036854775807.0)
    secs = std::numeric_limits<std::int64_t>::max();
  else if (fl <= -9223372036854775808.0)
    secs = std::numeric_limits<std::int64_t>::min();
  else
    secs = static_cast<std::int64_t>(fl);
  double ns = (f - fl) * 1e9;
  if (ns >= 1e9) {
    if (secs != std::numeric_limits<std::int64_t>::max()) {
      ++secs;
      ns = 0;
    } else {
      ns = 999999999.0;
    }
  }
  if (ns < 0) ns = 0;
  return {secs, static_cast<std::uint32_t>(ns)};
}

// Whether a text's first byte rules out every reading of it as a number,
// quantity, duration or instant, so that the readers need not run: each of
// them starts, after white space, at a digit, a sign, a point, the 'P' of a
// duration, or "inf" or "nan". Bytes past ASCII may begin white space.
bool plain_at_first_byte(std::string_view s) {
  if (s.empty()) return true;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 0x09 && c <= 0x0D)) return false;
  switch (c) {
    case ' ':
    case '+':
    case '-':
    case '.':
    case 'P':
    case 'p':
    case 'i':
    case 'n': return false;
    default: return true;
  }
}

// The numeric key of a text that reads as a number, quantity, duration or
// instant, tried in that order; none for a text that keys as itself.
std::optional<SortKey> reading_key(std::string_view s, const UnitLookup& units) {
  if (auto n = number::parse_number(s)) {
    // An integer keys as an Int does, exactly.
    if (n->is_int()) {
      SortKey k;
      set_int_key(n->int_value(), k);
      return k;
    }
    if (auto f = as_f64(*n)) return number_key(*f);
  }
  if (auto q = quantity::parse(s, units)) return number_key(q->magnitude);
  if (auto d = temporal::parse_duration(s)) return number_key(seconds_of(d->seconds, d->nanos));
  if (auto t = temporal::parse_instant(s)) return number_key(seconds_of(t->seconds, t->nanos));
  return std::nullopt;
}

}  // namespace

bool text_keys_as_itself(std::string_view text, const UnitLookup& units) {
  return plain_at_first_byte(text) || !reading_key(text, units);
}

std::string_view column_type_word(ColumnType t) {
  switch (t) {
    case ColumnType::Boolean: return "boolean";
    case ColumnType::Integer: return "integer";
    case ColumnType::Float: return "float";
    case ColumnType::Instant: return "instant";
    case ColumnType::Duration: return "duration";
    case ColumnType::Period: return "period";
    case ColumnType::Quantity: return "quantity";
    case ColumnType::Text: return "text";
  }
  return "text";
}

SortKey sort_key(const Value& v, const UnitLookup& units) {
  switch (v.kind()) {
    case ValueKind::Null: return SortKey{};
    case ValueKind::Bool: {
      SortKey k;
      k.kind = SortKey::Bool;
      k.flag = v.bool_value();
      return k;
    }
    case ValueKind::Int: {
      SortKey k;
      k.kind = SortKey::Number;
      k.number = int_axis(v.int_value());
      k.exact = v.int_value();
      return k;
    }
    case ValueKind::Float: return number_key(v.float_value());
    case ValueKind::Instant: {
      Temporal t = v.instant();
      return number_key(seconds_of(t.seconds, t.nanos));
    }
    case ValueKind::Duration: {
      Duration d = v.duration();
      return number_key(seconds_of(d.seconds, d.nanos));
    }
    case ValueKind::Quantity: return number_key(v.quantity().magnitude);
    case ValueKind::Period: {
      SortKey k;
      k.kind = SortKey::Period;
      k.exact = v.period().start;
      k.precision = static_cast<std::uint8_t>(v.period().grain);
      return k;
    }
    case ValueKind::Text: {
      std::string_view s = v.text();
      if (!plain_at_first_byte(s)) {
        if (std::optional<SortKey> k = reading_key(s, units)) return std::move(*k);
      }
      SortKey k;
      k.kind = SortKey::Text;
      k.text = std::string(s);
      return k;
    }
    case ValueKind::List: {
      SortKey k;
      k.kind = SortKey::List;
      write_text(v, k.text);
      return k;
    }
    case ValueKind::Record: {
      SortKey k;
      k.kind = SortKey::Other;
      write_text(v, k.text);
      return k;
    }
    case ValueKind::Table: {
      SortKey k;
      k.kind = SortKey::Other;
      k.text.push_back('\0');
      k.text += "table:";
      k.text += table_literal(v.table());
      return k;
    }
    case ValueKind::Library: {
      SortKey k;
      k.kind = SortKey::Other;
      k.text.push_back('\0');
      // A serial, not the address: an address can be reused by a later object.
      k.text += fmt::format("foreign:{:016x}", v.library()->serial());
      return k;
    }
  }
  return SortKey{};
}

std::strong_ordering compare_sort_keys(const SortKey& a, const SortKey& b) {
  if (a.kind != b.kind) return a.kind <=> b.kind;
  switch (a.kind) {
    case SortKey::Null: return std::strong_ordering::equal;
    case SortKey::Bool: return a.flag <=> b.flag;
    case SortKey::Number: {
      if (a.number == 0.0 && b.number == 0.0) return a.exact <=> b.exact;
      auto c = total_order_bits(a.number) <=> total_order_bits(b.number);
      if (c != 0) return c;
      return a.exact <=> b.exact;
    }
    case SortKey::Period: {
      if (a.exact != b.exact) return a.exact <=> b.exact;
      return a.precision <=> b.precision;
    }
    default: return compare_texts(a.text, b.text);
  }
}

namespace {

// The key of a value whose key needs no text: kind, axis position, tie-break.
struct LightKey {
  SortKey::Kind kind;
  double number;
  std::int64_t exact;
};

bool light_key(const Value& v, LightKey& k) {
  switch (v.kind()) {
    case ValueKind::Null: k = {SortKey::Null, 0.0, 0}; return true;
    case ValueKind::Bool: k = {SortKey::Bool, 0.0, v.bool_value() ? 1 : 0}; return true;
    case ValueKind::Int: k = {SortKey::Number, int_axis(v.int_value()), v.int_value()}; return true;
    case ValueKind::Float: k = {SortKey::Number, v.float_value(), number_key_exact(v.float_value())}; return true;
    case ValueKind::Instant: {
      double x = seconds_of(v.instant().seconds, v.instant().nanos);
      k = {SortKey::Number, x, number_key_exact(x)};
      return true;
    }
    case ValueKind::Duration: {
      double x = seconds_of(v.duration().seconds, v.duration().nanos);
      k = {SortKey::Number, x, number_key_exact(x)};
      return true;
    }
    case ValueKind::Quantity: {
      double x = v.quantity().magnitude;
      k = {SortKey::Number, x, number_key_exact(x)};
      return true;
    }
    default: return false;
  }
}

}  // namespace

std::strong_ordering compare(const Value& a, const Value& b, const UnitLookup& units) {
  // Values whose keys need no text compare without building keys.
  LightKey x;
  LightKey y;
  if (light_key(a, x) && light_key(b, y)) {
    if (x.kind != y.kind) return x.kind <=> y.kind;
    if (x.kind != SortKey::Number) return x.exact <=> y.exact;
    if (x.number == 0.0 && y.number == 0.0) return x.exact <=> y.exact;
    auto c = total_order_bits(x.number) <=> total_order_bits(y.number);
    if (c != 0) return c;
    return x.exact <=> y.exact;
  }
  return compare_sort_keys(sort_key(a, units), sort_key(b, units));
}

void set_diagnostic_writer(DiagnosticWriter writer) { g_diagnostic_writer = writer; }

void record_diagnostic(std::string message) {
  if (g_diagnostic_writer != nullptr) g_diagnostic_writer(std::move(message));
}

void set_diagnostic_probe(DiagnosticProbe probe) { g_diagnostic_probe = probe; }

bool run_refused() { return g_diagnostic_probe != nullptr && g_diagnostic_probe(); }

bool is_truthy(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null: return false;
    case ValueKind::Bool: return v.bool_value();
    case ValueKind::Int: return v.int_value() != 0;
    case ValueKind::Float: return v.float_value() != 0.0;
    case ValueKind::Text: return !v.text().empty();
    case ValueKind::List: return !v.list().empty();
    case ValueKind::Record: return !v.record().empty();
    case ValueKind::Table: return !v.table().rows.empty();
    case ValueKind::Instant: return true;
    case ValueKind::Duration: return v.duration().seconds != 0 || v.duration().nanos != 0;
    case ValueKind::Period: return true;
    case ValueKind::Quantity: return v.quantity().magnitude != 0.0;
    case ValueKind::Library:
      if (g_diagnostic_writer != nullptr)
        g_diagnostic_writer("a predicate: " + v.library()->kind_phrase() +
                            " is a library value; '| @' exports its rows, '| %' its columns");
      return false;
  }
  return false;
}

std::optional<double> as_f64(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int: return static_cast<double>(v.int_value());
    case ValueKind::Float: return v.float_value();
    case ValueKind::Quantity: return v.quantity().magnitude;
    case ValueKind::Text: {
      auto n = number::parse_number(v.text());
      if (!n) return std::nullopt;
      return n->is_int() ? static_cast<double>(n->int_value()) : n->float_value();
    }
    default: return std::nullopt;
  }
}

std::partial_ordering compare_int_float(std::int64_t i, double f) {
  if (std::isnan(f)) return std::partial_ordering::unordered;
  // Every integer lies in [-2^63, 2^63), where a double is exact once whole.
  if (f >= 9223372036854775808.0) return std::partial_ordering::less;
  if (f < -9223372036854775808.0) return std::partial_ordering::greater;
  const double whole = std::trunc(f);
  const auto w = static_cast<std::int64_t>(whole);
  if (i != w) return i <=> w;
  return whole <=> f;  // i is the whole part: the fraction decides
}

std::partial_ordering compare_numbers(const Value& a, const Value& b) {
  if (a.is_int() && b.is_int()) return a.int_value() <=> b.int_value();
  if (a.is_int()) return compare_int_float(a.int_value(), b.float_value());
  if (b.is_int()) return 0 <=> compare_int_float(b.int_value(), a.float_value());
  return a.float_value() <=> b.float_value();
}

std::optional<Value> as_number(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int:
    case ValueKind::Float: return v;
    case ValueKind::Text: return number::parse_number(v.text());
    default: return std::nullopt;
  }
}

std::optional<std::pair<std::int64_t, std::uint32_t>> as_instant_parts(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int: return std::pair{v.int_value(), 0u};
    case ValueKind::Period: return std::pair{v.period().start, 0u};
    case ValueKind::Float:
      if (!std::isfinite(v.float_value())) return std::nullopt;
      return split_float_seconds(v.float_value());
    case ValueKind::Text: {
      auto t = temporal::parse_instant(v.text());
      if (!t) return std::nullopt;
      return std::pair{t->seconds, t->nanos};
    }
    case ValueKind::Instant: return std::pair{v.instant().seconds, v.instant().nanos};
    default: return std::nullopt;
  }
}

std::optional<std::pair<std::int64_t, std::uint32_t>> as_duration_parts(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int: return std::pair{v.int_value(), 0u};
    case ValueKind::Float:
      if (!std::isfinite(v.float_value())) return std::nullopt;
      return split_float_seconds(v.float_value());
    case ValueKind::Text: {
      auto d = temporal::parse_duration(v.text());
      if (!d) return std::nullopt;
      return std::pair{d->seconds, d->nanos};
    }
    case ValueKind::Duration: return std::pair{v.duration().seconds, v.duration().nanos};
    default: return std::nullopt;
  }
}

std::optional<Period> as_period(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int: return period::from_civil(v.int_value(), 1, 1, 0, 0, 0, Grain::Year);
    case ValueKind::Text: {
      if (auto p = period::parse_absolute(v.text())) return p;
      auto t = temporal::parse_instant(v.text());
      if (!t) return std::nullopt;
      return temporal::instant_kind(t->seconds, t->nanos, t->has_offset);
    }
    case ValueKind::Instant: {
      Temporal t = v.instant();
      return temporal::instant_kind(t.seconds, t.nanos, t.has_offset);
    }
    case ValueKind::Period: return v.period();
    default: return std::nullopt;
  }
}

std::optional<std::pair<double, double>> quantity_pair(const Value& a, const Value& b, const UnitLookup& units) {
  auto qa = read_quantity(a, units);
  auto qb = read_quantity(b, units);
  if (!qa && !qb) return std::nullopt;
  if (qa && qb) {
    if (qa->unit != qb->unit) return std::nullopt;
    return std::pair{qa->magnitude, qb->magnitude};
  }
  if (qa) {
    auto f = as_f64(b);
    if (!f) return std::nullopt;
    return std::pair{qa->magnitude, *f};
  }
  auto f = as_f64(a);
  if (!f) return std::nullopt;
  return std::pair{*f, qb->magnitude};
}

std::optional<Value> cast(const Value& v, ColumnType type) {
  if (v.is_null()) return Value();
  switch (type) {
    case ColumnType::Boolean:
      if (v.is_bool()) return v;
      if (v.is_text() && v.text() == "true") return Value::of_bool(true);
      if (v.is_text() && v.text() == "false") return Value::of_bool(false);
      return std::nullopt;
    case ColumnType::Integer:
      if (v.is_bool()) return Value::of_int(v.bool_value() ? 1 : 0);
      if (v.is_int()) return v;
      if (v.is_text()) {
        auto n = as_number(v);
        if (n && n->is_int()) return n;
      }
      return std::nullopt;
    case ColumnType::Float:
      if (v.is_bool()) return Value::of_float(v.bool_value() ? 1.0 : 0.0);
      if (v.is_int()) return Value::of_float(static_cast<double>(v.int_value()));
      if (v.is_float()) return v;
      if (v.is_text()) {
        auto n = as_number(v);
        if (!n) return std::nullopt;
        return n->is_int() ? Value::of_float(static_cast<double>(n->int_value())) : *n;
      }
      return std::nullopt;
    case ColumnType::Instant:
      if (v.is_instant()) return v;
      if (v.is_text())
        if (auto t = temporal::parse_instant(v.text())) return Value::of_instant(*t);
      return std::nullopt;
    case ColumnType::Duration:
      if (v.is_duration()) return v;
      if (v.is_text())
        if (auto d = temporal::parse_duration(v.text())) return Value::of_duration(*d);
      return std::nullopt;
    case ColumnType::Period:
      if (v.is_period()) return v;
      if (v.is_text())
        if (auto p = period::parse_absolute(v.text())) return Value::of_period(*p);
      return std::nullopt;
    case ColumnType::Quantity:
      if (v.is_quantity()) return v;
      if (v.is_text())
        if (auto q = quantity::parse(v.text(), UnitLookup{})) return Value::of_quantity(std::move(*q));
      return std::nullopt;
    case ColumnType::Text:
      if (v.is_text()) return v;
      return Value::of_text(display_text(v));
  }
  return std::nullopt;
}

std::pair<ColumnType, std::vector<Value>> infer_column_type(std::vector<Value> values) {
  std::vector<Value> out;
  out.reserve(values.size());
  for (int code = 0; code < 7; ++code) {
    auto type = static_cast<ColumnType>(code);
    out.clear();
    bool all = true;
    for (const Value& v : values) {
      auto c = cast(v, type);
      if (!c) {
        all = false;
        break;
      }
      out.push_back(std::move(*c));
    }
    if (!all) continue;
    if (type == ColumnType::Quantity) {
      const std::string* unit = nullptr;
      bool mixed = false;
      for (const Value& q : out) {
        if (!q.is_quantity()) continue;
        if (unit == nullptr)
          unit = &q.quantity().unit;
        else if (*unit != q.quantity().unit)
          mixed = true;
      }
      if (mixed) continue;
    }
    return {type, std::move(out)};
  }
  out.clear();
  for (Value& v : values) out.push_back(*cast(v, ColumnType::Text));
  return {ColumnType::Text, std::move(out)};
}

}  // namespace vesko::value
