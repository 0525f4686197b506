#pragma once
// The engine's one dynamic value. Thirteen kinds in a fixed order; lists,
// records, tables and library objects are shared and immutable (a record
// filed as a register and kept as a topic is one payload), quantities are
// owned and copied with the value, scalars live inline.
//
// There is deliberately no operator==: structural equality (value::equals),
// sort-key equality (value::compare / SortKey), predicate equality and row
// identity are different relations and callers must pick one.
//
// The module `value/` holds `Value` with its text forms, order, arithmetic and
// tables (`value.cpp`, `text.cpp`, `order.cpp`, `arith.cpp`, `table.cpp`);
// arithmetic over lists, records and tables with the matrix product and its
// loops (`elementwise.hpp`, namespace `arith`); instants and periods
// (`temporal.hpp`); XML values: escapes, element names, values as elements
// (`xml_value.hpp`); the HTML grid of table results (`html_table.hpp`); the
// keyed hash (`siphash.hpp`); the per-process keyed hashes of sort keys and of
// texts, with the test whether a text keys as itself (`key_hash.hpp`); the key
// under which lookup indexes file a value, numbers by their exact value so
// that no two equal values separate (`index_key.hpp`); the equality of many
// texts with one text as a condition's "=" decides it, for sources that apply a
// filter themselves (`text_equality.hpp`: `TextEquality`).
//
// It may call `encoding/`, and `number/` and `quantity/`, which form one unit
// with it and may include each other.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quantity/quantity.hpp"
#include "value/temporal.hpp"

namespace vesko {

enum class ValueKind : std::uint8_t {
  Null = 0,
  Bool = 1,
  Int = 2,
  Float = 3,
  Text = 4,
  List = 5,
  Record = 6,
  Table = 7,
  Instant = 8,
  Duration = 9,
  Period = 10,
  Quantity = 11,
  Library = 12,
};

// "Null", "Bool", ...: the structural name of a kind (debug output, tests).
std::string_view kind_name(ValueKind kind);

class Value;

struct Field;
using Record = std::vector<Field>;

// Rows of cells (rows need not be of one length) and an optional header.
// With a header the table shows its frame face, without one its array face.
struct Table {
  std::vector<std::vector<Value>> rows;
  std::optional<std::vector<std::string>> header;
};

namespace detail {
struct TextBuf;
struct ListBuf;
struct RecordBuf;
struct TableBuf;
struct LibraryRefs;
}  // namespace detail

// An object created by a mounted library, reached only through four operations.
class LibraryObject {
 public:
  LibraryObject();
  LibraryObject(const LibraryObject&) = delete;
  LibraryObject& operator=(const LibraryObject&) = delete;
  virtual ~LibraryObject();
  virtual std::string kind_phrase() const = 0;
  virtual std::string text() const = 0;
  // A value standing for the object's rows, or a message saying why there is none.
  virtual std::expected<Value, std::string> row_export() const = 0;
  virtual std::expected<Value, std::string> column_export() const = 0;

  // Distinct for every object made during the process, never reused.
  std::uint64_t serial() const { return serial_; }

 private:
  friend struct detail::LibraryRefs;
  mutable std::atomic<std::uint64_t> refs_{0};
  std::uint64_t serial_;
};

class Value {
 public:
  // Texts of up to this many bytes are stored inside the value itself.
  static constexpr std::size_t kInlineText = 22;

  Value() noexcept { raw_[0] = static_cast<char>(ValueKind::Null); }
  Value(const Value& other);
  Value(Value&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.raw_[0] = static_cast<char>(ValueKind::Null);
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (kind() >= ValueKind::Text) release();
  }

  static Value null() { return Value(); }
  static Value of_bool(bool b);
  static Value of_int(std::int64_t i);
  static Value of_float(double f);
  static Value of_text(std::string_view s);
  // The same text, taking the string's buffer where it is long enough that
  // a copy would cost more than the slack it keeps.
  static Value of_owned_text(std::string&& s);
  static Value of_list(std::vector<Value> items);
  static Value of_record(Record fields);
  static Value of_table(Table table);
  static Value of_instant(const Temporal& t);
  static Value of_duration(const Duration& d);
  static Value of_period(const Period& p);
  static Value of_quantity(Quantity q);
  // Takes one reference to an object made with `new`; the last value to let
  // go of it deletes it.
  static Value of_library(const LibraryObject* object);

  ValueKind kind() const { return static_cast<ValueKind>(static_cast<unsigned char>(raw_[0])); }
  bool is_null() const { return kind() == ValueKind::Null; }
  bool is_bool() const { return kind() == ValueKind::Bool; }
  bool is_int() const { return kind() == ValueKind::Int; }
  bool is_float() const { return kind() == ValueKind::Float; }
  bool is_text() const { return kind() == ValueKind::Text; }
  bool is_list() const { return kind() == ValueKind::List; }
  bool is_record() const { return kind() == ValueKind::Record; }
  bool is_table() const { return kind() == ValueKind::Table; }
  bool is_instant() const { return kind() == ValueKind::Instant; }
  bool is_duration() const { return kind() == ValueKind::Duration; }
  bool is_period() const { return kind() == ValueKind::Period; }
  bool is_quantity() const { return kind() == ValueKind::Quantity; }
  bool is_library() const { return kind() == ValueKind::Library; }

  // Payload readers. Each answers its own kind; asked of another kind it
  // gives a neutral answer (false, 0, empty) rather than reading garbage.
  bool bool_value() const { return kind() == ValueKind::Bool ? load<bool>() : false; }
  std::int64_t int_value() const { return kind() == ValueKind::Int ? load<std::int64_t>() : 0; }
  double float_value() const { return kind() == ValueKind::Float ? load<double>() : 0.0; }
  std::string_view text() const;
  std::span<const Value> list() const;
  const Record& record() const;
  const Table& table() const;
  Temporal instant() const { return kind() == ValueKind::Instant ? load<Temporal>() : Temporal{}; }
  Duration duration() const { return kind() == ValueKind::Duration ? load<Duration>() : Duration{}; }
  Period period() const { return kind() == ValueKind::Period ? load<Period>() : Period{}; }
  const Quantity& quantity() const;
  // Null for any other kind.
  const LibraryObject* library() const;

  // The string of a text taken whole (of_owned_text) that no other value
  // shares, moved out with the value left Null; none for any other value,
  // which stays as it was. Lets a caller that copies a long text elsewhere
  // give its pages back as it goes.
  std::optional<std::string> take_text();

  // Whether two List, Table or Library values share one payload.
  bool same_shared(const Value& other) const;
  // The sole-owner test used to move list items out (value::into_list_items).
  bool list_uniquely_held() const;
  std::vector<Value>* list_items_if_unique();
  // The identity of a List's payload: unique in the process and never reused
  // (renewed when the payload is handed out for change); 0 for other kinds.
  std::uint64_t list_serial() const;

 private:
  template <class T>
  T load() const {
    T v;
    std::memcpy(&v, raw_ + 8, sizeof(T));
    return v;
  }
  template <class T>
  void store(const T& v) {
    std::memcpy(raw_ + 8, &v, sizeof(T));
  }
  void release() noexcept;
  static void dispose_items(std::vector<Value>& items) noexcept;
  static void dispose_fields(std::vector<Field>& fields) noexcept;
  void set_kind(ValueKind k) { raw_[0] = static_cast<char>(k); }

  // Byte 0: kind. Inline text: byte 1 its length, bytes 2..23 its bytes.
  // Everything else: the payload at bytes 8..23 (scalars, time records, or
  // one pointer to a heap block).
  alignas(8) char raw_[24];
};

static_assert(sizeof(Value) == 24);

struct Field {
  std::string name;
  Value value;
};

namespace quantity {
// A size in bytes: magnitude = count, unit "B", no written form.
Value from_bytes(std::int64_t count);
}  // namespace quantity

namespace value {

// ---- The value type ----------------------------------------------------

Value share_list(std::vector<Value> items);
Value new_table(Table table);
// A List's items, moved out when the caller holds the only reference and
// copied otherwise; none for any other kind.
std::optional<std::vector<Value>> into_list_items(Value&& v);
Value clone(const Value& v);
// Structural equality: same kind and same payload (Int 1 is not Float 1.0,
// NaN is not NaN, 0.0 is -0.0).
bool equals(const Value& a, const Value& b);
// "null", "a boolean", "a number", "text", "a list", "a record",
// "an array R×C", "a frame R×C", "an instant", ...
std::string kind_phrase(const Value& v);

// ---- Text forms -------------------------------------------------------

// The display text, appended to out.
void write_text(const Value& v, std::string& out);
std::string display_text(const Value& v);
// The one way a float is written: nan, inf, -inf, 0, -0, shortest digits,
// exponent form below 1e-4 and from 1e16.
std::string float_text(double f);
void write_float(double f, std::string& out);
// The same shortest digits always in positional form, never an exponent
// (700.0 gives 700, 1e20 gives 100000000000000000000); nan, inf, -inf, 0
// and -0 as above.
void write_float_positional(double f, std::string& out);
// The value in the query language's literal syntax.
std::string to_literal(const Value& v);
void write_literal(const Value& v, std::string& out);
std::string quote_literal(std::string_view text);
std::string field_name_literal(std::string_view name);
std::string table_literal(const Table& t);
std::string table_literal_lines(const Table& t);
std::string cell_text(const Value& v);
std::string to_json(const Value& v);
void write_json(const Value& v, std::string& out);
// The same JSON with no blank after a comma or a colon.
void write_json_compact(const Value& v, std::string& out);
std::string json_quote(std::string_view text);
// The text as a quoted JSON string, appended to out.
void append_json_quoted(std::string_view text, std::string& out);
// The typed key of per-run lookup indexes; none for kinds not filed.
std::optional<std::string> memo_key(const Value& v);

// ---- Ordering, truth and conversions ---------------------------------

struct SortKey {
  enum Kind : std::uint8_t { Null = 0, Bool = 1, Number = 2, Period = 3, Text = 4, List = 5, Other = 6 };
  Kind kind = Null;
  bool flag = false;          // Bool
  double number = 0.0;        // Number: the position on the numeric axis
  std::int64_t exact = 0;     // Number: the tie-break; Period: the start
  std::uint8_t precision = 0; // Period
  std::string text;           // Text, List, Other
};

enum class ColumnType : std::uint8_t {
  Boolean = 0,
  Integer = 1,
  Float = 2,
  Instant = 3,
  Duration = 4,
  Period = 5,
  Quantity = 6,
  Text = 7,
};
// "boolean", "integer", "float", "instant", "duration", "period", "quantity", "text".
std::string_view column_type_word(ColumnType t);

SortKey sort_key(const Value& v, const UnitLookup& units = {});
// A sort key's parts other than its text, for keys whose texts lie together
// in one buffer: compare_key_heads orders two heads as compare_sort_keys
// orders their keys, except that two keys of a kind with a text (Text, List,
// Other) compare equal here and their texts decide.
struct SortKeyHead {
  SortKey::Kind kind = SortKey::Null;
  bool flag = false;
  std::uint8_t precision = 0;
  double number = 0.0;
  std::int64_t exact = 0;
};
inline bool key_has_text(SortKey::Kind kind) { return kind >= SortKey::Text; }
// The key of v as sort_key gives it, its text appended to `text`.
SortKeyHead sort_key_head(const Value& v, std::string& text, const UnitLookup& units = {});
std::strong_ordering compare_key_heads(const SortKeyHead& a, const SortKeyHead& b);
// The place of a Number key's position on the numeric axis as an integer:
// two Number keys compare as the pairs (number_rank(number), exact) do.
std::int64_t number_rank(double number);
// The tie-break of a numeric key made from a float: the integer itself when
// x is integral and well inside the 64-bit range, else 0.
inline std::int64_t number_key_exact(double x) {
  if (!(x < 9223372036854775808.0 && x >= -9223372036854775808.0)) return 0;
  const auto i = static_cast<std::int64_t>(x);
  return static_cast<double>(i) == x ? i : 0;
}
// The key of a number on the numeric axis, as sort_key gives a Float's,
// written over `out` (whose text buffer is kept for its next use); inline
// for the loops that key one per row.
inline void set_number_key(double x, SortKey& out) {
  out.kind = SortKey::Number;
  out.flag = false;
  out.number = x;
  out.exact = number_key_exact(x);
  out.precision = 0;
  out.text.clear();
}
// An Int's place on the numeric axis: its float reading, kept below 2^63,
// where the reading of the largest integers rounds up to, so that the
// tie-break (the integer itself) orders them against the reals there.
inline double int_axis(std::int64_t i) {
  const auto x = static_cast<double>(i);
  return x < 9223372036854775808.0 ? x : 9223372036854774784.0;
}
// The key of an Int, as sort_key gives it.
inline void set_int_key(std::int64_t i, SortKey& out) {
  set_number_key(int_axis(i), out);
  out.exact = i;
}
std::strong_ordering compare_sort_keys(const SortKey& a, const SortKey& b);
std::strong_ordering compare(const Value& a, const Value& b, const UnitLookup& units = {});

// Feeds the key's bytes into a hasher with `void update(const void*, std::size_t)`.
// Keys that compare equal feed equal bytes.
template <class Hasher>
void hash_sort_key(const SortKey& k, Hasher& h) {
  std::uint8_t kind = k.kind;
  h.update(&kind, 1);
  switch (k.kind) {
    case SortKey::Null:
      break;
    case SortKey::Bool: {
      std::uint8_t b = k.flag ? 1 : 0;
      h.update(&b, 1);
      break;
    }
    case SortKey::Number: {
      double f = k.number == 0.0 ? 0.0 : k.number;
      h.update(&f, 8);
      h.update(&k.exact, 8);
      break;
    }
    case SortKey::Period:
      h.update(&k.exact, 8);
      h.update(&k.precision, 1);
      break;
    default: {
      h.update(k.text.data(), k.text.size());
      std::uint8_t end = 0xFF;
      h.update(&end, 1);
      break;
    }
  }
}
template <class Hasher>
void hash_sort_keys(std::span<const SortKey> keys, Hasher& h) {
  std::uint64_t n = keys.size();
  h.update(&n, 8);
  for (const SortKey& k : keys) hash_sort_key(k, h);
}

// A 64-bit FNV-1a hasher for hash_sort_key, and the functors that key hash
// sets and maps by sort keys.
struct KeyHasher {
  std::uint64_t state = 0xcbf29ce484222325ULL;
  void update(const void* data, std::size_t n) {
    auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) state = (state ^ p[i]) * 0x100000001b3ULL;
  }
};
struct SortKeyHash {
  std::size_t operator()(const SortKey& k) const {
    KeyHasher h;
    hash_sort_key(k, h);
    return static_cast<std::size_t>(h.state);
  }
};
struct SortKeyEqual {
  bool operator()(const SortKey& a, const SortKey& b) const { return compare_sort_keys(a, b) == 0; }
};

// Truth of a bare operand in a predicate. A library value is false and
// records a diagnostic through the installed writer.
bool is_truthy(const Value& v);
// Where value operations record the run's diagnostics; the run frame installs
// its writer. With none installed the diagnostic is dropped.
using DiagnosticWriter = void (*)(std::string message);
void set_diagnostic_writer(DiagnosticWriter writer);
// Records a diagnostic of the current run through the installed writer (a
// source that declines to answer for a reason the user must see).
void record_diagnostic(std::string message);
// Whether the current run already keeps a diagnostic, as the run frame's
// probe says: its answer is then refused whatever follows, so a source may
// skip work whose only outcome is another diagnostic (a request to a server
// that has just failed or timed out). False outside a run.
using DiagnosticProbe = bool (*)();
void set_diagnostic_probe(DiagnosticProbe probe);
bool run_refused();

std::optional<double> as_f64(const Value& v);
// Int or Float.
std::optional<Value> as_number(const Value& v);
// The order of two numbers (Int or Float) by their exact values, as SQLite
// and Python order them: 9007199254740993 stands above 9007199254740992.0,
// which the double of the integer would make equal; NaN is unordered.
std::partial_ordering compare_numbers(const Value& a, const Value& b);
std::partial_ordering compare_int_float(std::int64_t i, double f);
std::optional<std::pair<std::int64_t, std::uint32_t>> as_instant_parts(const Value& v);
std::optional<std::pair<std::int64_t, std::uint32_t>> as_duration_parts(const Value& v);
std::optional<Period> as_period(const Value& v);
std::optional<std::pair<double, double>> quantity_pair(const Value& a, const Value& b,
                                                       const UnitLookup& units = {});
// A quantity's magnitude and unit, from a Quantity or a text that parses as one.
struct QuantityReading {
  double magnitude;
  std::string unit;
};
std::optional<QuantityReading> read_quantity(const Value& v, const UnitLookup& units);
std::optional<Value> cast(const Value& v, ColumnType type);
std::pair<ColumnType, std::vector<Value>> infer_column_type(std::vector<Value> values);

// ---- Table values -------------------------------------------------------

// The column count: header names, else the first row's length, else 0.
std::size_t column_count(const Table& t);
Value table_rows(const Table& t);
Value row_value(const Table& t, std::size_t row_index);  // 0-based
std::optional<Value> row_at(const Table& t, std::int64_t row_number);  // 1-based
Value table_dims(const Table& t);
std::optional<Value> column_by_key(const Table& t, std::string_view key);
// The `types` reading: per column, the word of its first non-null cell
// ("text" when there is none), as a List of Text.
Value column_types(const Table& t);
Value table_columns_record(const Table& t);
Table type_table_columns(std::vector<std::vector<Value>> rows,
                         std::optional<std::vector<std::string>> header);
Table uniform_array(std::vector<std::vector<Value>> rows);

// ---- Scalar arithmetic --------------------------------------------------

enum class ArithOp : std::uint8_t { Add = 0, Sub = 1, Mul = 2, Div = 3, IDiv = 4, Mod = 5, MatMul = 6 };
// "+", "-", "*", "div", "idiv", "mod", "x".
std::string_view op_word(ArithOp op);

// Never fails: what does not apply gives Null.
Value arith(ArithOp op, const Value& left, const Value& right, const UnitLookup& units = {});
// None when no Instant or Duration takes part.
std::optional<Value> time_arith(ArithOp op, const Value& left, const Value& right,
                                const UnitLookup& units = {});
std::optional<Value> as_time(const Value& v, const UnitLookup& units = {});

}  // namespace value

}  // namespace vesko
