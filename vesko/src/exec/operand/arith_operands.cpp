// The evaluator's header first: it includes this module's header at the
// point its templates need it.
#include "exec/operand/operand.hpp"

#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "exec/operand/arith_operands.hpp"
#include "exec/run/generated.hpp"
#include "value/temporal.hpp"

namespace vesko::operand {

namespace {

// Negating in unsigned arithmetic also covers the smallest int64, whose magnitude 2^63 no int64
// can hold.
std::uint64_t magnitude(std::int64_t v) {
  return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// The exact integer a value compares as, when it has one; `numeric` says
// whether it reads as a number at all.
struct IntReading {
  bool numeric = false;
  std::optional<std::int64_t> exact;
};

// Three outcomes that range_holds tells apart: a whole number such as 4.0 gives its integer, a
// fraction such as 2.5 is numeric but equals no integer, and a value with no usable reading is not
// numeric at all.
IntReading read_int(const Value& v) {
  auto n = value::as_number(v);
  if (!n) return {};
  if (n->is_int()) return {true, n->int_value()};
  const double f = n->float_value();
  // Below 2^53 a float equals an integer exactly when it is that integer.
  if (std::isfinite(f) && std::fabs(f) < 9007199254740992.0 && std::trunc(f) == f) {
    return {true, static_cast<std::int64_t>(f)};
  }
  if (std::isfinite(f) && std::fabs(f) < 9007199254740992.0) return {true, std::nullopt};
  return {false, std::nullopt};  // NaN, infinities and huge floats: compare value by value
}

// Swaps the sides, it does not negate: `range < x` becomes `x > range`. Equality and inequality
// read the same from both sides and pass through.
CompareOp mirrored(CompareOp op) {
  switch (op) {
    case CompareOp::Lt: return CompareOp::Gt;
    case CompareOp::Le: return CompareOp::Ge;
    case CompareOp::Gt: return CompareOp::Lt;
    case CompareOp::Ge: return CompareOp::Le;
    default: return op;
  }
}

std::string names_joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

// Lists the refused kinds, so every other kind, null included, is accepted as a cell.
bool is_flat_cell(const Value& v) {
  switch (v.kind()) {
    case ValueKind::List:
    case ValueKind::Record:
    case ValueKind::Table:
    case ValueKind::Library: return false;
    default: return true;
  }
}

}  // namespace

// ---- Ranges ---------------------------------------------------------------

std::int64_t RangeWalk::walked(std::uint64_t k) const {
  // Within the count the offset never passes the far end, so the unsigned
  // sum wraps back into range exactly.
  const std::uint64_t offset = k * stride;
  // Signed arithmetic could overflow on the offset of a wide range. With anchor 10, far 1 and
  // stride 3, k = 2 gives 10 - 6 = 4.
  const auto base = static_cast<std::uint64_t>(anchor);
  return static_cast<std::int64_t>(anchor <= far ? base + offset : base - offset);
}

// The end away from the anchor is the last value walked, not `far`, which the stride may step
// over: 1 to 10 by 4 walks 1, 5, 9, so the highest is 9. Both methods need a count of at least 1,
// which range_walk provides.
std::int64_t RangeWalk::lowest() const { return anchor <= far ? anchor : walked(count - 1); }
std::int64_t RangeWalk::highest() const { return anchor <= far ? walked(count - 1) : anchor; }

bool RangeWalk::contains(std::int64_t x) const {
  if (x < lowest() || x > highest()) return false;
  // Subtracting toward the anchor in unsigned arithmetic gives the true distance even where a
  // signed difference would overflow. From anchor 10 by stride 3, the value 4 is 6 away and
  // belongs; 5 is 5 away and does not.
  const std::uint64_t distance =
      anchor <= far ? static_cast<std::uint64_t>(x) - static_cast<std::uint64_t>(anchor)
                    : static_cast<std::uint64_t>(anchor) - static_cast<std::uint64_t>(x);
  return distance % stride == 0;
}

// A number read as a float is refused rather than rounded. `word` only names the bound in the
// message.
std::expected<std::int64_t, std::string> range_bound(const Value& v, std::string_view word) {
  if (auto n = value::as_number(v); n && n->is_int()) return n->int_value();
  return std::unexpected(fmt::format("a range's {} is an integer, not {}", word, value::kind_phrase(v)));
}

// Whether the values rise or fall follows from `start` and `end`; the sign of the step chooses
// which of them is surely included. 1..10..4 lists 1, 5, 9, while 1..10..-4 walks 10, 6, 2 from
// the end and is listed reversed as 2, 6, 10.
std::expected<RangeWalk, std::string> range_walk(std::int64_t start, std::int64_t end, std::int64_t step) {
  if (step == 0) return std::unexpected(std::string("a range's step is not zero"));
  RangeWalk w;
  w.stride = magnitude(step);
  w.reversed = step < 0;
  w.anchor = step > 0 ? start : end;
  w.far = step > 0 ? end : start;
  const std::uint64_t distance = w.anchor <= w.far
                                     ? static_cast<std::uint64_t>(w.far) - static_cast<std::uint64_t>(w.anchor)
                                     : static_cast<std::uint64_t>(w.anchor) - static_cast<std::uint64_t>(w.far);
  // The division drops a partial last stride. The limit is tested on the steps because the count
  // is one more, and because adding one first would wrap to 0 for the full int64 span at stride 1.
  const std::uint64_t steps = distance / w.stride;
  if (steps >= kMaxRangeValues) {
    return std::unexpected(fmt::format("a range lists at most {} integers; {}..{}..{} lists more", kMaxRangeValues,
                                       start, end, step));
  }
  w.count = steps + 1;
  return w;
}

void append_range_values(const RangeWalk& walk, std::vector<Value>& out) {
  // A long range is the cheapest way to ask for memory: every listed value
  // counts against the run's bound (the diagnostic refuses the run).
  const std::uint64_t bytes =
      walk.count > (~std::uint64_t{0}) / sizeof(Value) ? ~std::uint64_t{0} : walk.count * sizeof(Value);
  // Charged before the reserve, so a refused range allocates nothing and leaves `out` as it was.
  // The byte count saturates instead of wrapping to a small charge.
  if (!run::charge_generated(bytes, "a range")) return;
  out.reserve(out.size() + walk.count);
  if (walk.reversed) {
    // The test comes before the decrement, so the unsigned k runs from count - 1 down to 0 without
    // wrapping past it.
    for (std::uint64_t k = walk.count; k-- > 0;) out.push_back(Value::of_int(walk.walked(k)));
  } else {
    for (std::uint64_t k = 0; k < walk.count; ++k) out.push_back(Value::of_int(walk.walked(k)));
  }
}

std::optional<bool> range_holds(const Value& x, CompareOp op, const RangeWalk& walk, bool range_left) {
  // For the remaining kinds the caller, compare_with_range, lists the integers and compares them
  // one by one.
  if (!x.is_int() && !x.is_float() && !x.is_text()) return std::nullopt;
  if (range_left) op = mirrored(op);
  const IntReading reading = read_int(x);
  switch (op) {
    // Order against a run of integers: against its far side.
    case CompareOp::Lt:
    // One r is enough, so the most favourable end decides: against 1, 5, 9, `7 < r` holds through
    // 9 and `7 > r` through 1.
    case CompareOp::Le: return compare::operator_holds(x, op, Value::of_int(walk.highest()));
    case CompareOp::Gt:
    case CompareOp::Ge: return compare::operator_holds(x, op, Value::of_int(walk.lowest()));
    case CompareOp::Eq:
      // A text with no numeric reading is settled here, but a NaN, infinite or huge float gives
      // none and is compared with the listed integers.
      if (!reading.numeric) return x.is_text() ? std::optional<bool>(false) : std::nullopt;
      return reading.exact && walk.contains(*reading.exact);
    case CompareOp::Ne:
      if (!reading.numeric) return x.is_text() ? std::optional<bool>(true) : std::nullopt;
      if (!reading.exact) return true;
      // The walked integers are all different, so with two or more at least one differs from x. A
      // single one must be checked: 5..5 against 5 is false.
      return walk.count > 1 || walk.anchor != *reading.exact;
    default: return std::nullopt;
  }
}

// ---- Literal texts and negation -------------------------------------------

Value coerce_time_literal(Value v, const UnitLookup& units) {
  if (!v.is_text()) return v;
  const std::string_view text = v.text();
  // The first reading that succeeds wins, so the order fixes the kind of the result: a text that
  // parses both as a duration and as a quantity becomes a duration.
  if (auto t = temporal::parse_instant(text)) return Value::of_instant(*t);
  if (auto d = temporal::parse_duration(text)) return Value::of_duration(*d);
  if (auto d = temporal::parse_quantity_duration(text, units)) return Value::of_duration(*d);
  if (auto q = quantity::parse(text, units)) return Value::of_quantity(std::move(*q));
  return v;
}

Value combine_arith(value::ArithOp op, Value left, bool left_literal, Value right, bool right_literal,
                    const UnitLookup& units) {
  // Only texts written as literals are reread. A text that came from a property or from an earlier
  // step of the chain reaches the operator as text.
  if (left_literal) left = coerce_time_literal(std::move(left), units);
  if (right_literal) right = coerce_time_literal(std::move(right), units);
  auto result = arith::apply(op, left, right, units);
  if (!result) {
    // A refusal does not stop the evaluation: in a chain, arith_value carries this Null on as the
    // left side of the next operator.
    run::note_diagnostic(std::move(result.error()));
    return Value::null();
  }
  return std::move(*result);
}

Value negate(const Value& v) {
  // Turned away before as_number is asked, so the result does not depend on how it reads these
  // kinds.
  if (v.is_duration() || v.is_instant() || v.is_quantity()) return Value::null();
  auto n = value::as_number(v);
  if (!n) return Value::null();
  if (n->is_float()) return Value::of_float(-n->float_value());
  const std::int64_t i = n->int_value();
  // Negating the smallest int64 would overflow. Its magnitude 2^63 is exact as a double, so this
  // one integer comes back as a float.
  if (i == std::numeric_limits<std::int64_t>::min()) return Value::of_float(9223372036854775808.0);
  return Value::of_int(-i);
}

// ---- Table literals and record arrays -------------------------------------

std::expected<Table, std::string> build_table_literal(std::optional<std::vector<std::string>> header,
                                                      const std::vector<TableRow>& rows, const CellEval& eval) {
  // Comes from the header, or else from the first row. Later rows may be shorter and are padded
  // with nulls, but never longer.
  std::optional<std::size_t> width;
  if (header) width = header->size();
  std::vector<std::vector<Value>> out;
  out.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::size_t number = r + 1;
    std::vector<Value> cells;
    if (const auto* list = std::get_if<TableRow::ListRow>(&rows[r].form)) {
      cells.reserve(list->items.size());
      for (const Box<Operand>& item : list->items) cells.push_back(eval(*item));
    } else {
      const auto& items = std::get<TableRow::RecordRow>(rows[r].form).items;
      if (!header) {
        bool any_named = false;
        for (const RowItem& item : items) any_named = any_named || item.name.has_value();
        // Only the first row can name the columns. If it is a list row or names nothing, the
        // columns are positions for good and a name in a later row is refused.
        if (out.empty() && !width && any_named) {
          // The first row names its items: they are the header.
          std::vector<std::string> names;
          names.reserve(items.size());
          for (std::size_t i = 0; i < items.size(); ++i) {
            if (!items[i].name) {
              return std::unexpected(
                  fmt::format("row {}: item {} has no name while the others name their columns", number, i + 1));
            }
            names.push_back(*items[i].name);
          }
          width = names.size();
          // Set before the cells are read, so this same row is then filled by name through the
          // branch below.
          header = std::move(names);
        } else if (any_named) {
          for (const RowItem& item : items) {
            if (item.name) {
              return std::unexpected(fmt::format(
                  "row {}: '{}' names no column of an array (its columns are positions); write the header first",
                  number, *item.name));
            }
          }
        }
      }
      if (header) {
        const std::size_t h = header->size();
        cells.assign(h, Value());
        // Counts unnamed items only; named ones go to their column without moving it. Under the
        // header a, b, c the row `1, c: 3` gives 1, null, 3. A later value for the same column
        // replaces the earlier one.
        std::size_t cursor = 0;
        for (const RowItem& item : items) {
          Value v = eval(*item.value);
          if (!item.name) {
            if (cursor >= h) {
              return std::unexpected(
                  fmt::format("row {} has {} values, the header {} columns", number, items.size(), h));
            }
            cells[cursor++] = std::move(v);
            continue;
          }
          std::size_t column = 0;
          while (column < h && (*header)[column] != *item.name) ++column;
          if (column == h) {
            return std::unexpected(fmt::format("row {}: '{}' is not a column of the table (the header: {})", number,
                                               *item.name, names_joined(*header)));
          }
          cells[column] = std::move(v);
        }
      } else {
        cells.reserve(items.size());
        for (const RowItem& item : items) cells.push_back(eval(*item.value));
      }
    }
    // Concerns rows filled by position, since a row read under a header already has exactly that
    // many cells.
    if (width && cells.size() > *width) {
      return std::unexpected(fmt::format("row {} has {} values, the table {} columns", number, cells.size(), *width));
    }
    if (!width) width = cells.size();
    cells.resize(*width);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      // An operand that yields several values arrives from operand_value as one List, so it is
      // refused here too. Padding nulls pass.
      if (!is_flat_cell(cells[c])) {
        return std::unexpected(fmt::format("row {}, column {}: a table is flat, its cell a scalar or null, not {}",
                                           number, c + 1, value::kind_phrase(cells[c])));
      }
    }
    out.push_back(std::move(cells));
  }
  return value::type_table_columns(std::move(out), std::move(header));
}

std::expected<Value, std::string> build_record_array(const Operand::RecordArray& array, const CellEval& eval) {
  // Starts as the header and grows by each new name in order of first appearance. Records are
  // therefore built only after all rows are read: a name first used in the last row is a null
  // field in the first.
  std::vector<std::string> columns = array.header;
  using RowFields = std::vector<std::pair<std::string_view, Value>>;
  std::vector<RowFields> rows;
  rows.reserve(array.records.size());
  for (std::size_t r = 0; r < array.records.size(); ++r) {
    const auto& items = array.records[r];
    RowFields fields;
    fields.reserve(items.size());
    std::size_t cursor = 0;
    for (const RowItem& item : items) {
      Value v = eval(*item.value);
      // Borrows from `array`, which outlives the rows. A view into `columns` could dangle when a
      // new name makes that vector grow.
      std::string_view name;
      if (item.name) {
        if (std::find(columns.begin(), columns.end(), *item.name) == columns.end()) columns.push_back(*item.name);
        name = *item.name;
      } else {
        // Measured against the written header, not `columns`: a column added by name never takes a
        // positional value.
        if (cursor >= array.header.size()) {
          return std::unexpected(
              fmt::format("row {} has more positional values than the header has names ({}); name the rest", r + 1,
                          array.header.size()));
        }
        name = array.header[cursor++];
      }
      // Keeps one field per name, the last value winning: under the header a, the row `1, a: 2`
      // gives a = 2.
      auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
      if (it != fields.end()) {
        it->second = std::move(v);
      } else {
        fields.emplace_back(name, std::move(v));
      }
    }
    rows.push_back(std::move(fields));
  }
  std::vector<Value> records;
  records.reserve(rows.size());
  for (const RowFields& fields : rows) {
    Record record;
    record.reserve(columns.size());
    // Every record gets the same fields in the same order, with null where its row gave no value.
    for (const std::string& column : columns) {
      auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == column; });
      record.push_back(Field{column, it != fields.end() ? it->second : Value()});
    }
    records.push_back(Value::of_record(std::move(record)));
  }
  return value::share_list(std::move(records));
}

// ---- What a run can evaluate ----------------------------------------------

bool is_computed_form(const Operand& operand) {
  // These are the forms eval_computed accepts. One added here also needs a branch in
  // unsupported_in_computed, or its sub-operands go unchecked.
  return std::holds_alternative<Operand::Arith>(operand.form) || std::holds_alternative<Operand::Neg>(operand.form) ||
         std::holds_alternative<Operand::Range>(operand.form) || std::holds_alternative<Operand::Table>(operand.form) ||
         std::holds_alternative<Operand::RecordArray>(operand.form) ||
         std::holds_alternative<Operand::Index>(operand.form) || std::holds_alternative<Operand::Pattern>(operand.form);
}

std::optional<std::string> unsupported_in_computed(const Operand& operand) {
  // A work list in written order: operator chains nest as deep as they are
  // long, so the check must not recurse along them.
  std::vector<const Operand*> work{&operand};
  std::vector<const Operand*> parts;
  while (!work.empty()) {
    const Operand* o = work.back();
    work.pop_back();
    if (!is_computed_form(*o)) {
      if (auto what = unsupported_in_operand(*o)) return what;
      continue;
    }
    // A pattern adds no parts, so without this the parts of the operand before it would be queued
    // again.
    parts.clear();
    if (const auto* arith = std::get_if<Operand::Arith>(&o->form)) {
      parts = {arith->left.get(), arith->right.get()};
    } else if (const auto* neg = std::get_if<Operand::Neg>(&o->form)) {
      parts = {neg->operand.get()};
    } else if (const auto* range = std::get_if<Operand::Range>(&o->form)) {
      parts = {range->start.get(), range->end.get()};
      if (range->step) parts.push_back(range->step.get());
    } else if (const auto* table = std::get_if<Operand::Table>(&o->form)) {
      for (const TableRow& row : table->rows) {
        if (const auto* list = std::get_if<TableRow::ListRow>(&row.form)) {
          for (const Box<Operand>& item : list->items) parts.push_back(item.get());
        } else {
          for (const RowItem& item : std::get<TableRow::RecordRow>(row.form).items) parts.push_back(item.value.get());
        }
      }
    } else if (const auto* array = std::get_if<Operand::RecordArray>(&o->form)) {
      for (const auto& row : array->records) {
        for (const RowItem& item : row) parts.push_back(item.value.get());
      }
    } else if (const auto* index = std::get_if<Operand::Index>(&o->form)) {
      parts = {index->base.get()};
    }
    // The list is popped from its back, so the parts go in reversed: for `a - b`, b is pushed
    // first and a is checked first. The refusal returned is thus the first in written order.
    work.insert(work.end(), parts.rbegin(), parts.rend());
  }
  return std::nullopt;
}

}  // namespace vesko::operand
