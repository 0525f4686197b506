// The text forms of values: display text, number text, literal form, cell
// text, JSON form and memo key.

#include <algorithm>
#include <charconv>
#include <memory>
#include <cmath>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "number/number.hpp"
#include "encoding/utf8.hpp"
#include "value/value.hpp"

namespace vesko::value {

namespace {

void append_int(std::string& out, std::int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

// The shortest round-trip digits of a finite non-zero |f| and the decimal
// exponent of the first digit: 123.25 gives "12325" and 2.
struct Digits {
  char buf[32];
  std::size_t n = 0;
  int exp = 0;
};

Digits shortest_digits(double f) {
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof sci, std::fabs(f), std::chars_format::scientific);
  Digits d;
  const char* p = sci;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') d.buf[d.n++] = *p;
  int e = 0;
  if (p < r.ptr) std::from_chars(p + (p[1] == '+' ? 2 : 1), r.ptr, e);
  d.exp = e;
  return d;
}

// Plain positional decimal of the shortest digits, never an exponent.
void write_positional(const Digits& d, std::string& out) {
  int n = static_cast<int>(d.n);
  if (d.exp >= 0) {
    if (n - 1 <= d.exp) {
      out.append(d.buf, d.n);
      out.append(static_cast<std::size_t>(d.exp - (n - 1)), '0');
    } else {
      out.append(d.buf, static_cast<std::size_t>(d.exp + 1));
      out.push_back('.');
      out.append(d.buf + d.exp + 1, static_cast<std::size_t>(n - d.exp - 1));
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exp - 1), '0');
    out.append(d.buf, d.n);
  }
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool is_numeric(char32_t c) {
  auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool bare_name(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '.') {
    if (name.size() < 2) return false;
    for (std::size_t i = 1; i < name.size(); ++i)
      if (!is_ascii_digit(static_cast<unsigned char>(name[i]))) return false;
    return true;
  }
  if (!utf8::valid(name)) return false;
  std::size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    char32_t c = utf8::next(name, i);
    bool ok;
    if (c < 0x80) {
      ok = is_ascii_letter(c) || c == '_' || (!first && is_ascii_digit(c));
    } else {
      ok = is_alphabetic(c) || (!first && is_numeric(c));
    }
    if (!ok) return false;
    first = false;
  }
  return true;
}

void write_quoted_literal(std::string_view text, std::string& out) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '"' || c == '\\') {
      out.push_back('\\');
    } else if (c == '$' && next == '{') {
      out.push_back('\\');
    } else if (c == '(' && next == ',') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  out.push_back('"');
}

void write_field_name(std::string_view name, std::string& out) {
  if (bare_name(name))
    out.append(name);
  else
    write_quoted_literal(name, out);
}

// A list of at least two records that share one list of names, the first
// with at least one field: written as a table of records.
bool is_record_table(std::span<const Value> items) {
  if (items.size() < 2 || !items[0].is_record() || items[0].record().empty()) return false;
  const Record& first = items[0].record();
  for (const Value& item : items.subspan(1)) {
    if (!item.is_record()) return false;
    const Record& r = item.record();
    if (r.size() != first.size()) return false;
    for (std::size_t i = 0; i < r.size(); ++i)
      if (r[i].name != first[i].name) return false;
  }
  return true;
}

void write_json_quoted(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// Numbers are keyed by their exact value, as they compare: an integer by its
// digits, and a real that is a whole number within 64 bits by the same
// digits, so 9007199254740993 and 9007199254740992.0 key apart.
void write_number_key(const Value& n, std::string& out) {
  out += "n:";
  if (n.is_int()) {
    append_int(out, n.int_value());
    return;
  }
  const double f = n.float_value();
  if (std::isnan(f)) {
    out += "NaN";
  } else if (std::isinf(f)) {
    out += f < 0 ? "-inf" : "inf";
  } else if (f == std::trunc(f) && f >= -9223372036854775808.0 && f < 9223372036854775808.0) {
    append_int(out, static_cast<std::int64_t>(f));
  } else {
    if (f < 0) out.push_back('-');
    write_positional(shortest_digits(f), out);
  }
}

// The text of a float that a few decimals spell exactly, as the shortest
// digits would give it, without finding them: false when it has more than
// three decimals or lies outside [1e-4, 2^42). Below 2^42 a float's
// neighbours are closer than 10^-3, so at each number of decimals at most one
// decimal reads back to it, the one nearest to it; the first count of
// decimals whose nearest decimal reads back (the division of two exact
// doubles is the correctly rounded reading) is then the shortest form.
bool write_few_decimals(double f, std::string& out) {
  const double a = std::fabs(f);
  if (!(a >= 1e-4 && a < 4398046511104.0)) return false;
  static constexpr double kScale[] = {1.0, 10.0, 100.0, 1000.0};
  for (int k = 0; k < 4; ++k) {
    const double m = std::nearbyint(a * kScale[k]);
    if (m / kScale[k] != a) continue;
    auto whole = static_cast<std::uint64_t>(m);
    char buf[24];
    char* const end = buf + sizeof buf;
    char* p = end;
    for (int i = 0; i < k; ++i) {
      *--p = static_cast<char>('0' + whole % 10);
      whole /= 10;
    }
    if (k > 0) *--p = '.';
    do {
      *--p = static_cast<char>('0' + whole % 10);
      whole /= 10;
    } while (whole != 0);
    if (f < 0) *--p = '-';
    out.append(p, static_cast<std::size_t>(end - p));
    return true;
  }
  return false;
}

}  // namespace

void write_float(double f, std::string& out) {
  if (std::isnan(f)) {
    out += "nan";
    return;
  }
  if (std::isinf(f)) {
    out += f < 0 ? "-inf" : "inf";
    return;
  }
  if (f == 0.0) {
    out += std::signbit(f) ? "-0" : "0";
    return;
  }
  if (write_few_decimals(f, out)) return;
  Digits d = shortest_digits(f);
  if (f < 0) out.push_back('-');
  if (d.exp < -4 || d.exp > 15) {
    out.push_back(d.buf[0]);
    if (d.n > 1) {
      out.push_back('.');
      out.append(d.buf + 1, d.n - 1);
    }
    out.push_back('e');
    out.push_back(d.exp < 0 ? '-' : '+');
    int a = d.exp < 0 ? -d.exp : d.exp;
    if (a < 10) out.push_back('0');
    append_int(out, a);
    return;
  }
  write_positional(d, out);
}

void write_float_positional(double f, std::string& out) {
  if (std::isnan(f) || std::isinf(f) || f == 0.0) {
    write_float(f, out);
    return;
  }
  if (f < 0) out.push_back('-');
  write_positional(shortest_digits(f), out);
}

std::string float_text(double f) {
  std::string out;
  write_float(f, out);
  return out;
}

namespace {

enum class Form : std::uint8_t { Text, Literal, Json };

// Containers are written from an explicit stack of tasks, not by recursion,
// so that a deeply nested value cannot exhaust the call stack. Every text a
// task refers to is static or owned by a value that outlives the writing.
struct Task {
  enum Kind : std::uint8_t { Lit, Val, JsonName, FieldName } kind;
  Form form;
  const Value* value;
  std::string_view text;
};

// The task lists of the writer last done on this thread, lent to the next:
// most values take a few tasks, and lists kept per thread spare a writer
// their allocations. A writer started while another writes (a library
// value's text) makes lists of its own; lists grown past a bound are let go.
struct SpareTasks {
  std::vector<Task> stack, level;
  bool lent = false;
};
thread_local SpareTasks t_spare_tasks;

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {
    SpareTasks& spare = t_spare_tasks;
    if (spare.lent) return;
    spare.lent = true;
    borrowed_ = true;
    stack_.swap(spare.stack);
    level_.swap(spare.level);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    if (!borrowed_) return;
    SpareTasks& spare = t_spare_tasks;
    stack_.clear();
    level_.clear();
    if (stack_.capacity() <= kKeptTasks) spare.stack.swap(stack_);
    if (level_.capacity() <= kKeptTasks) spare.level.swap(level_);
    spare.lent = false;
  }

  // JSON written with no blank after its commas and colons, as SQLite
  // writes a JSON text.
  void compact() { compact_ = true; }

  void run(const Value& root, Form form) {
    expand(root, form);
    flush_level();
    drain();
  }

  void run_table(const Table& t, std::string_view sep) {
    table_level(t, sep);
    flush_level();
    drain();
  }

 private:
  static constexpr std::size_t kKeptTasks = 1024;
  std::string& out_;
  bool borrowed_ = false;  // the lists are the thread's spare ones
  bool compact_ = false;
  std::string_view json_comma() const { return compact_ ? std::string_view(",") : std::string_view(", "); }
  std::string_view json_colon() const { return compact_ ? std::string_view(":") : std::string_view(": "); }
  std::vector<Task> stack_;
  std::vector<Task> level_;  // the tasks of the value being expanded, in writing order
  std::vector<std::unique_ptr<Value>> temps_;  // values made while writing

  // While the value being expanded has queued no task yet, what comes next
  // is written at once: the output ends where it goes. A flat record or
  // list is so written without a task.
  void lit(std::string_view s) {
    if (level_.empty()) out_ += s;
    else level_.push_back({Task::Lit, Form::Text, nullptr, s});
  }
  void val(const Value& v, Form f) {
    if (level_.empty() && !queues_tasks(v)) expand(v, f);
    else level_.push_back({Task::Val, f, &v, {}});
  }
  void name(Task::Kind k, std::string_view s) {
    if (!level_.empty()) {
      level_.push_back({k, Form::Text, nullptr, s});
    } else if (k == Task::JsonName) {
      write_json_quoted(s, out_);
      out_ += json_colon();
    } else {
      write_field_name(s, out_);
    }
  }
  // Whether expanding the value may queue tasks (its members, or a value
  // made for it); any other is written at once.
  static bool queues_tasks(const Value& v) {
    switch (v.kind()) {
      case ValueKind::List:
      case ValueKind::Record:
      case ValueKind::Table:
      case ValueKind::Library: return true;
      default: return false;
    }
  }

  void flush_level() {
    stack_.insert(stack_.end(), level_.rbegin(), level_.rend());
    level_.clear();
  }

  void drain() {
    while (!stack_.empty()) {
      Task t = stack_.back();
      stack_.pop_back();
      switch (t.kind) {
        case Task::Lit: out_ += t.text; break;
        case Task::JsonName:
          write_json_quoted(t.text, out_);
          out_ += json_colon();
          break;
        case Task::FieldName: write_field_name(t.text, out_); break;
        case Task::Val:
          expand(*t.value, t.form);
          flush_level();
          break;
      }
    }
  }

  const Value& keep(Value v) {
    temps_.push_back(std::make_unique<Value>(std::move(v)));
    return *temps_.back();
  }

  void table_level(const Table& t, std::string_view sep) {
    lit("#(");
    bool first = true;
    if (t.header) {
      lit("@(");
      for (std::size_t i = 0; i < t.header->size(); ++i) {
        if (i) lit("; ");
        name(Task::FieldName, (*t.header)[i]);
      }
      lit(")");
      first = false;
    }
    for (const auto& row : t.rows) {
      if (!first) lit(sep);
      first = false;
      lit("%(");
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i) lit("; ");
        val(row[i], Form::Literal);
      }
      lit(")");
    }
    lit(")");
  }

  // Scalars are written at once; containers become tasks of this level.
  void expand(const Value& v, Form form) {
    switch (form) {
      case Form::Text: expand_text(v); break;
      case Form::Literal: expand_literal(v); break;
      case Form::Json: expand_json(v); break;
    }
  }

  void expand_text(const Value& v) {
    switch (v.kind()) {
      case ValueKind::Null: break;
      case ValueKind::Bool: out_ += v.bool_value() ? "true" : "false"; break;
      case ValueKind::Int: append_int(out_, v.int_value()); break;
      case ValueKind::Float: write_float(v.float_value(), out_); break;
      case ValueKind::Text: out_.append(v.text()); break;
      case ValueKind::List: {
        bool first = true;
        for (const Value& item : v.list()) {
          if (!first) lit(", ");
          first = false;
          val(item, Form::Text);
        }
        break;
      }
      case ValueKind::Record: expand_literal(v); break;
      case ValueKind::Table: table_level(v.table(), "; "); break;
      case ValueKind::Instant: temporal::format_instant_to(out_, v.instant()); break;
      case ValueKind::Duration: temporal::format_duration_to(out_, v.duration()); break;
      case ValueKind::Period: period::format_to(out_, v.period()); break;
      case ValueKind::Quantity: {
        const Quantity& q = v.quantity();
        if (q.written) {
          write_float(q.written->number, out_);
          out_.push_back(' ');
          out_ += q.written->unit;
        } else {
          write_float(q.magnitude, out_);
          out_.push_back(' ');
          out_ += q.unit;
        }
        break;
      }
      case ValueKind::Library: out_ += v.library()->text(); break;
    }
  }

  void expand_literal(const Value& v) {
    switch (v.kind()) {
      case ValueKind::Null: out_ += "null"; break;
      case ValueKind::Text: write_quoted_literal(v.text(), out_); break;
      case ValueKind::List: {
        auto items = v.list();
        if (is_record_table(items)) {
          lit("@%(@(");
          const Record& first = items[0].record();
          for (std::size_t i = 0; i < first.size(); ++i) {
            if (i) lit("; ");
            name(Task::FieldName, first[i].name);
          }
          lit(")");
          for (const Value& item : items) {
            lit("; %(");
            const Record& r = item.record();
            for (std::size_t i = 0; i < r.size(); ++i) {
              if (i) lit("; ");
              val(r[i].value, Form::Literal);
            }
            lit(")");
          }
          lit(")");
        } else {
          lit("@(");
          for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) lit("; ");
            val(items[i], Form::Literal);
          }
          lit(")");
        }
        break;
      }
      case ValueKind::Record: {
        lit("%(");
        const Record& r = v.record();
        for (std::size_t i = 0; i < r.size(); ++i) {
          if (i) lit("; ");
          name(Task::FieldName, r[i].name);
          lit(" = ");
          val(r[i].value, Form::Literal);
        }
        lit(")");
        break;
      }
      case ValueKind::Table: table_level(v.table(), "; "); break;
      default: expand_text(v); break;
    }
  }

  void expand_json(const Value& v) {
    switch (v.kind()) {
      case ValueKind::Null: out_ += "null"; break;
      case ValueKind::Bool: out_ += v.bool_value() ? "true" : "false"; break;
      case ValueKind::Int: append_int(out_, v.int_value()); break;
      case ValueKind::Float:
        if (std::isfinite(v.float_value()))
          write_float(v.float_value(), out_);
        else
          out_ += "null";
        break;
      case ValueKind::Text: write_json_quoted(v.text(), out_); break;
      case ValueKind::List: {
        lit("[");
        bool first = true;
        for (const Value& item : v.list()) {
          if (!first) lit(json_comma());
          first = false;
          val(item, Form::Json);
        }
        lit("]");
        break;
      }
      case ValueKind::Record: {
        lit("{");
        bool first = true;
        for (const Field& f : v.record()) {
          if (!first) lit(json_comma());
          first = false;
          name(Task::JsonName, f.name);
          val(f.value, Form::Json);
        }
        lit("}");
        break;
      }
      case ValueKind::Table: val(keep(table_rows(v.table())), Form::Json); break;
      case ValueKind::Library: {
        auto rows = v.library()->row_export();
        if (rows)
          val(keep(std::move(*rows)), Form::Json);
        else
          write_json_quoted(v.library()->text(), out_);
        break;
      }
      case ValueKind::Instant:
      case ValueKind::Duration:
      case ValueKind::Period:
      case ValueKind::Quantity: {
        std::string text;
        Writer(text).run(v, Form::Text);
        write_json_quoted(text, out_);
        break;
      }
    }
  }
};

}  // namespace

void write_text(const Value& v, std::string& out) {
  // The common scalars need no writer.
  switch (v.kind()) {
    case ValueKind::Int: append_int(out, v.int_value()); return;
    case ValueKind::Float: write_float(v.float_value(), out); return;
    case ValueKind::Text: out.append(v.text()); return;
    default: Writer(out).run(v, Form::Text); return;
  }
}

std::string display_text(const Value& v) {
  std::string out;
  write_text(v, out);
  return out;
}

void write_literal(const Value& v, std::string& out) { Writer(out).run(v, Form::Literal); }

std::string to_literal(const Value& v) {
  std::string out;
  write_literal(v, out);
  return out;
}

std::string quote_literal(std::string_view text) {
  std::string out;
  write_quoted_literal(text, out);
  return out;
}

std::string field_name_literal(std::string_view name) {
  std::string out;
  write_field_name(name, out);
  return out;
}

std::string table_literal(const Table& t) {
  std::string out;
  Writer(out).run_table(t, "; ");
  return out;
}

std::string table_literal_lines(const Table& t) {
  std::string out;
  Writer(out).run_table(t, ";\n  ");
  return out;
}

std::string cell_text(const Value& v) {
  switch (v.kind()) {
    case ValueKind::List:
    case ValueKind::Record: return to_literal(v);
    case ValueKind::Table: return table_literal_lines(v.table());
    default: return display_text(v);
  }
}

namespace {

// The JSON of a value that holds no other value; false for the rest.
bool write_scalar_json(const Value& v, std::string& out) {
  switch (v.kind()) {
    case ValueKind::Null: out += "null"; return true;
    case ValueKind::Bool: out += v.bool_value() ? "true" : "false"; return true;
    case ValueKind::Int: append_int(out, v.int_value()); return true;
    case ValueKind::Float:
      if (std::isfinite(v.float_value())) {
        write_float(v.float_value(), out);
      } else {
        out += "null";
      }
      return true;
    case ValueKind::Text: write_json_quoted(v.text(), out); return true;
    default: return false;
  }
}

bool scalar_kind(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
    case ValueKind::Bool:
    case ValueKind::Int:
    case ValueKind::Float:
    case ValueKind::Text: return true;
    default: return false;
  }
}

// A scalar or a record of scalars, most result lines, written without the
// writer's task stack; false, and nothing written, for any other value.
bool write_flat_json(const Value& v, std::string& out) {
  if (write_scalar_json(v, out)) return true;
  if (!v.is_record()) return false;
  const Record& fields = v.record();
  if (!std::all_of(fields.begin(), fields.end(), [](const Field& f) { return scalar_kind(f.value); })) return false;
  out.push_back('{');
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    write_json_quoted(fields[i].name, out);
    out += ": ";
    write_scalar_json(fields[i].value, out);
  }
  out.push_back('}');
  return true;
}

}  // namespace

void write_json(const Value& v, std::string& out) {
  if (write_flat_json(v, out)) return;
  Writer(out).run(v, Form::Json);
}

void write_json_compact(const Value& v, std::string& out) {
  if (write_scalar_json(v, out)) return;
  Writer w(out);
  w.compact();
  w.run(v, Form::Json);
}

std::string to_json(const Value& v) {
  std::string out;
  write_json(v, out);
  return out;
}

void append_json_quoted(std::string_view text, std::string& out) { write_json_quoted(text, out); }

std::string json_quote(std::string_view text) {
  std::string out;
  write_json_quoted(text, out);
  return out;
}

std::optional<std::string> memo_key(const Value& v) {
  std::string out;
  switch (v.kind()) {
    case ValueKind::Null: return std::string("0:");
    case ValueKind::Bool: return std::string(v.bool_value() ? "b:true" : "b:false");
    case ValueKind::Int:
    case ValueKind::Float: write_number_key(v, out); return out;
    case ValueKind::Text: {
      if (auto n = number::parse_number(v.text())) {
        write_number_key(*n, out);
        return out;
      }
      out = "s:";
      out.append(v.text());
      return out;
    }
    default: return std::nullopt;
  }
}

}  // namespace vesko::value
