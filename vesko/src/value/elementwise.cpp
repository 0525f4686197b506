// Arithmetic over containers and the matrix product: the shape rules, their
// messages, and the loops they run.

#include "value/elementwise.hpp"

#include <fmt/format.h>
#include <string_view>
#include <unordered_map>

namespace vesko::arith {

namespace {

using Result = std::expected<Value, std::string>;

// These three kinds make apply_at recurse or check shapes; two operands of other kinds go straight
// to the scalar arithmetic.
bool is_container(const Value& v) { return v.is_list() || v.is_record() || v.is_table(); }

// Wider than is_number below: instants, durations and quantities take element-wise arithmetic but
// cannot start a matrix column or stand in a vector.
bool is_numeric_like(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int:
    case ValueKind::Float:
    case ValueKind::Instant:
    case ValueKind::Duration:
    case ValueKind::Quantity: return true;
    default: return false;
  }
}

bool is_number(const Value& v) { return v.is_int() || v.is_float(); }

// Declared ahead because the container helpers and apply_at call each other. depth is the number
// of container levels already entered.
Result apply_at(ArithOp op, const Value& left, const Value& right, const UnitLookup& units, std::size_t depth);

// ---- The matrix product ---------------------------------------------

// A matrix: an array with a first row of at least one cell, every row as
// long as the first (so no column read runs past a row's end), every
// column typed integer or float by its first cell, and no Null cell.
bool is_matrix(const Value& v) {
  if (!v.is_table()) return false;
  const Table& t = v.table();
  // The emptiness tests run left to right, so front() is not called on a table without rows. A
  // table with a header is no matrix, even when all its cells are numbers.
  if (t.header || t.rows.empty() || t.rows.front().empty()) return false;
  const std::size_t width = t.rows.front().size();
  for (const Value& cell : t.rows.front()) {
    if (!is_number(cell)) return false;
  }
  for (const auto& row : t.rows) {
    if (row.size() != width) return false;
    for (const Value& cell : row) {
      if (cell.is_null()) return false;
    }
  }
  return true;
}

// An empty list is no vector, so the product of two empty lists is refused instead of giving 0. A
// list of lists is neither a vector nor a matrix.
bool is_vector(const Value& v) {
  if (!v.is_list() || v.list().empty()) return false;
  for (const Value& e : v.list()) {
    if (!is_number(e)) return false;
  }
  return true;
}

// Sorts the operands into four shape pairs, and one that is neither matrix nor vector falls
// through to the last message. The inner dimensions are compared before any loop runs, because the
// product functions cut to the shorter side without reporting it.
Result matrix_product(const Value& left, const Value& right, const UnitLookup& units) {
  const bool lm = is_matrix(left);
  const bool lv = !lm && is_vector(left);
  const bool rm = is_matrix(right);
  const bool rv = !rm && is_vector(right);
  if (lm && rv) {
    const Table& a = left.table();
    const std::size_t r1 = a.rows.size();
    const std::size_t c1 = a.rows.front().size();
    const std::size_t n = right.list().size();
    if (c1 != n) {
      return std::unexpected(fmt::format(
          "x: a matrix of {}\u00d7{} against a vector of {}: the inner dimensions differ ({} and {})", r1, c1, n,
          c1, n));
    }
    // Gives one element per row: a 2×3 matrix against a vector of 3 yields a list of 2.
    return value::share_list(matrix_vector_product(a.rows, right.list(), units));
  }
  if (lm && rm) {
    const Table& a = left.table();
    const Table& b = right.table();
    const std::size_t r1 = a.rows.size();
    const std::size_t c1 = a.rows.front().size();
    const std::size_t r2 = b.rows.size();
    const std::size_t c2 = b.rows.front().size();
    if (c1 != r2) {
      return std::unexpected(
          fmt::format("x: matrices of {}\u00d7{} and {}\u00d7{}: the inner dimensions differ ({} and {})", r1, c1,
                      r2, c2, c1, r2));
    }
    Rows rows;
    rows.reserve(r1);
    // A 2×3 matrix by a 3×4 one passes c2 = 4, so each of the 2 left rows yields 4 cells.
    // is_matrix has made every right row exactly c2 wide, which the unchecked cell reads rely on.
    for (const auto& row : a.rows) rows.push_back(matrix_row_product(row, b.rows, c2, units));
    return Value::of_table(value::type_table_columns(std::move(rows), std::nullopt));
  }
  if (lv && rm) {
    const Table& b = right.table();
    const std::size_t n = left.list().size();
    const std::size_t r2 = b.rows.size();
    const std::size_t c2 = b.rows.front().size();
    if (n != r2) {
      return std::unexpected(fmt::format(
          "x: a vector of {} against a matrix of {}\u00d7{}: the inner dimensions differ ({} and {})", n, r2, c2, n,
          r2));
    }
    // Takes the full column range, so a vector of 2 against a 2×3 matrix yields a list of 3.
    return value::share_list(vector_matrix_product(left.list(), b.rows, 0, c2, units));
  }
  if (lv && rv) {
    const std::size_t n = left.list().size();
    const std::size_t m = right.list().size();
    if (n != m) return std::unexpected(fmt::format("x: vectors of {} and {}: the lengths differ", n, m));
    // Two vectors give a single value, not a list of one.
    return dot_product(left.list(), right.list(), units);
  }
  return std::unexpected(fmt::format(
      "x is the matrix product: it takes a matrix (an array of one numeric type) or a vector (a list of numbers) "
      "on each side, not {} and {}",
      value::kind_phrase(left), value::kind_phrase(right)));
}

// ---- The element-wise forms -----------------------------------------

// One element against the other side's scalar, in written order: a
// container recurses, a numeric-like value takes the scalar arithmetic, any
// other value passes unchanged.
Result element_by_scalar(ArithOp op, const Value& element, const Value& scalar, bool scalar_left,
                         const UnitLookup& units, std::size_t depth) {
  if (is_container(element)) {
    // scalar_left restores the written order, which matters when the operation does not commute:
    // 10 minus 3 is not 3 minus 10. apply_at counts the new level, so depth goes on unchanged.
    return scalar_left ? apply_at(op, scalar, element, units, depth) : apply_at(op, element, scalar, units, depth);
  }
  if (is_numeric_like(element)) {
    return scalar_left ? value::arith(op, scalar, element, units) : value::arith(op, element, scalar, units);
  }
  // Nulls, texts and the like are kept whatever the scalar is, so adding 1 to a list of 1, "a" and
  // null gives 2, "a" and null.
  return element;
}

// The container comes first whichever side it was written on; scalar_left carries the order. The
// first element that fails ends the loop, and the results so far are dropped.
Result list_by_scalar(ArithOp op, const Value& list, const Value& scalar, bool scalar_left, const UnitLookup& units,
                      std::size_t depth) {
  std::vector<Value> out;
  out.reserve(list.list().size());
  for (const Value& e : list.list()) {
    auto r = element_by_scalar(op, e, scalar, scalar_left, units, depth);
    if (!r) return r;
    out.push_back(std::move(*r));
  }
  return value::share_list(std::move(out));
}

// Works like list_by_scalar, keeping field names and their order.
Result record_by_scalar(ArithOp op, const Value& record, const Value& scalar, bool scalar_left,
                        const UnitLookup& units, std::size_t depth) {
  Record out;
  out.reserve(record.record().size());
  for (const Field& f : record.record()) {
    auto r = element_by_scalar(op, f.value, scalar, scalar_left, units, depth);
    if (!r) return r;
    out.push_back(Field{f.name, std::move(*r)});
  }
  return Value::of_record(std::move(out));
}

// Takes no depth because it does not recurse, and it has no error path.
Result table_by_scalar(ArithOp op, const Value& table, const Value& scalar, bool scalar_left,
                       const UnitLookup& units) {
  const Table& t = table.table();
  Rows rows;
  rows.reserve(t.rows.size());
  for (const auto& row : t.rows) {
    std::vector<Value> cells;
    cells.reserve(row.size());
    for (const Value& cell : row) {
      // A container inside a cell is copied as it is, unlike a container inside a list or record,
      // which is recursed into.
      if (!is_numeric_like(cell)) {
        cells.push_back(cell);
      } else {
        cells.push_back(scalar_left ? value::arith(op, scalar, cell, units) : value::arith(op, cell, scalar, units));
      }
    }
    rows.push_back(std::move(cells));
  }
  // The new cells may differ in kind from the old ones, so the rows go through type_table_columns
  // again rather than reusing the old table's columns.
  return Value::of_table(value::type_table_columns(std::move(rows), t.header));
}

std::string joined_names(const Record& r) {
  std::string out;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (i > 0) out += ", ";
    out += r[i].name;
  }
  return out;
}

// Pairs fields by name, not by position, and the result follows the left record's order: {a: 1, b:
// 2} plus {b: 10, a: 20} gives {a: 21, b: 12}.
Result record_by_record(ArithOp op, const Value& left, const Value& right, const UnitLookup& units,
                        std::size_t depth) {
  const Record& a = left.record();
  const Record& b = right.record();
  // The first right field of each name; records are short, so a map only
  // pays past a handful of fields.
  std::unordered_map<std::string_view, std::size_t> index;
  const bool indexed = b.size() > 8;
  if (indexed) {
    index.reserve(b.size());
    // try_emplace keeps the earlier index when a name repeats, which matches the linear scan
    // below. Overwriting instead would change results once a record grows from eight fields to
    // nine. The keys are views into the names held by b.
    for (std::size_t i = 0; i < b.size(); ++i) index.try_emplace(b[i].name, i);
  }
  const auto find = [&](std::string_view name) -> const Value* {
    if (indexed) {
      auto it = index.find(name);
      return it == index.end() ? nullptr : &b[it->second].value;
    }
    for (const Field& f : b) {
      if (f.name == name) return &f.value;
    }
    return nullptr;
  };
  // Equal sizes rule out a right record with more fields than the left; the loop then looks for
  // each left name and stops at the first one missing.
  bool same = a.size() == b.size();
  for (std::size_t i = 0; same && i < a.size(); ++i) same = find(a[i].name) != nullptr;
  if (!same) {
    return std::unexpected(fmt::format("{}: the records differ in shape, fields {} and {}", value::op_word(op),
                                       joined_names(a), joined_names(b)));
  }
  Record out;
  out.reserve(a.size());
  for (const Field& f : a) {
    // find cannot give null here, since the shape test above has found every left name.
    auto r = apply_at(op, f.value, *find(f.name), units, depth);
    if (!r) return r;
    out.push_back(Field{f.name, std::move(*r)});
  }
  return Value::of_record(std::move(out));
}

// Pairs by position and gives a record with the record's field names, whichever side the list was
// on.
Result list_by_record(ArithOp op, const Value& list, const Value& record, bool list_left, const UnitLookup& units,
                      std::size_t depth) {
  const auto items = list.list();
  const Record& fields = record.record();
  if (items.size() != fields.size()) {
    return std::unexpected(fmt::format("{}: a list of {} against a record of {} fields: a list goes coordinate by field",
                                       value::op_word(op), items.size(), fields.size()));
  }
  Record out;
  out.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    const Value& coordinate = items[i];
    // Comes before the kind test, so a null coordinate lets a text field through: [null, 2] plus
    // {name: "x", n: 3} gives {name: "x", n: 5}. A null field stays null.
    if (coordinate.is_null() || f.value.is_null()) {
      out.push_back(f);
      continue;
    }
    // Stricter than arithmetic with a scalar, which passes such a field unchanged: a coordinate
    // aimed at this field must have an effect or be refused.
    if (!is_container(f.value) && !is_numeric_like(f.value)) {
      return std::unexpected(fmt::format("{}: field '{}' is {} and takes no {}", value::op_word(op), f.name,
                                         value::kind_phrase(f.value), value::op_word(op)));
    }
    auto r = list_left ? apply_at(op, coordinate, f.value, units, depth) : apply_at(op, f.value, coordinate, units, depth);
    if (!r) return r;
    out.push_back(Field{f.name, std::move(*r)});
  }
  return Value::of_record(std::move(out));
}

// Fills out and uses the returned Result just to report success or the error; on success it
// carries a default Value with no meaning. After an error, out holds the rows finished so far, and
// both callers discard it.
Result rows_with_list_at(const Rows& rows, std::span<const Value> list, ArithOp op, bool list_left,
                         const UnitLookup& units, std::size_t depth, Rows& out) {
  out.reserve(rows.size());
  for (const auto& row : rows) {
    // Cells past the shorter length are left out of the result: a row of 3 against a list of 2
    // gives 2 cells. table_by_list compares the list with the column count first.
    const std::size_t n = std::min(row.size(), list.size());
    std::vector<Value> cells;
    cells.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
      if (row[j].is_null() || list[j].is_null()) {
        // Keeps the row's cell, so a null coordinate leaves a value as it was and a null cell
        // stays null.
        cells.push_back(row[j]);
        continue;
      }
      auto r = list_left ? apply_at(op, list[j], row[j], units, depth) : apply_at(op, row[j], list[j], units, depth);
      if (!r) return r;
      cells.push_back(std::move(*r));
    }
    out.push_back(std::move(cells));
  }
  return Value();
}

// Each coordinate applies to one whole column: the rows [1, 2] and [3, 4] plus the list [10, 20]
// give [11, 22] and [13, 24].
Result table_by_list(ArithOp op, const Value& table, const Value& list, bool list_left, const UnitLookup& units,
                     std::size_t depth) {
  const Table& t = table.table();
  const auto items = list.list();
  const std::size_t columns = value::column_count(t);
  if (items.size() != columns) {
    return std::unexpected(fmt::format("{}: a list of {} against a table of {} columns: a list goes coordinate by column",
                                       value::op_word(op), items.size(), columns));
  }
  const Value types = value::column_types(t);
  const auto words = types.list();
  // Checks column types before any row is computed, so a refusal names the column rather than one
  // cell. A null coordinate skips the check, which lets a list pass over a text column.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].is_null()) continue;
    const std::string_view word = words[i].text();
    if (word == "integer" || word == "float" || word == "instant" || word == "duration" || word == "quantity") {
      continue;
    }
    // Without a header the column is named by its position counted from 1.
    const std::string name = t.header ? (*t.header)[i] : std::to_string(i + 1);
    return std::unexpected(fmt::format("{}: column '{}' is {} and takes no {}; a null coordinate leaves it as it is",
                                       value::op_word(op), name, word, value::op_word(op)));
  }
  Rows rows;
  if (auto r = rows_with_list_at(t.rows, items, op, list_left, units, depth, rows); !r) return r;
  return Value::of_table(value::type_table_columns(std::move(rows), t.header));
}

// Pairs cells by position. Both tables must have a header or both must lack one; a mixed pair
// leaves both flags false and is refused with the note about headers.
Result table_by_table(ArithOp op, const Value& left, const Value& right, const UnitLookup& units, std::size_t depth) {
  const Table& a = left.table();
  const Table& b = right.table();
  bool fits = false;
  bool headers_agree = false;
  if (!a.header && !b.header) {
    headers_agree = true;
    // Row counts are compared first, so when a has rows b has them too and both front() calls are
    // valid.
    fits = a.rows.size() == b.rows.size() &&
           (a.rows.empty() || a.rows.front().size() == b.rows.front().size());
  } else if (a.header && b.header) {
    // Headers must match in names and order; columns are not rearranged to fit. Equal headers
    // stand in for a width comparison.
    headers_agree = *a.header == *b.header;
    fits = headers_agree && a.rows.size() == b.rows.size();
  }
  if (!fits) {
    return std::unexpected(fmt::format("{}: the tables differ in shape, {}\u00d7{} and {}\u00d7{}{}",
                                       value::op_word(op), a.rows.size(), value::column_count(a), b.rows.size(),
                                       value::column_count(b), headers_agree ? "" : " (and in their headers)"));
  }
  Rows rows;
  rows.reserve(a.rows.size());
  for (std::size_t i = 0; i < a.rows.size(); ++i) {
    const auto& x = a.rows[i];
    const auto& y = b.rows[i];
    const std::size_t n = std::min(x.size(), y.size());
    std::vector<Value> cells;
    cells.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
      // Nulls and texts are not filtered out here as in the scalar and list forms; each pair goes
      // to apply_at as it is.
      auto r = apply_at(op, x[j], y[j], units, depth);
      if (!r) return r;
      cells.push_back(std::move(*r));
    }
    rows.push_back(std::move(cells));
  }
  return Value::of_table(value::type_table_columns(std::move(rows), a.header));
}

// Chooses between spreading one flat list over the rows of a nested one and pairing by position.
// The all_ flags start false for an empty list, so an empty list does not count as nested.
Result list_by_list(ArithOp op, const Value& left, const Value& right, const UnitLookup& units, std::size_t depth) {
  const auto a = left.list();
  const auto b = right.list();
  bool all_left_lists = !a.empty();
  bool any_left_list = false;
  for (const Value& e : a) {
    all_left_lists = all_left_lists && e.is_list();
    any_left_list = any_left_list || e.is_list();
  }
  bool all_right_lists = !b.empty();
  bool any_right_list = false;
  for (const Value& e : b) {
    all_right_lists = all_right_lists && e.is_list();
    any_right_list = any_right_list || e.is_list();
  }
  std::vector<Value> out;
  // [[1, 2], [3, 4]] plus [10, 20] gives [[11, 22], [13, 24]]: the flat list meets each row whole.
  // If the right side held a list as well, the rows would pair by position instead.
  if (all_left_lists && !any_right_list) {
    out.reserve(a.size());
    for (const Value& row : a) {
      auto r = apply_at(op, row, right, units, depth);
      if (!r) return r;
      out.push_back(std::move(*r));
    }
    return value::share_list(std::move(out));
  }
  // The mirror case, with the flat list kept on the left so the operand order holds.
  if (!any_left_list && all_right_lists) {
    out.reserve(b.size());
    for (const Value& row : b) {
      auto r = apply_at(op, left, row, units, depth);
      if (!r) return r;
      out.push_back(std::move(*r));
    }
    return value::share_list(std::move(out));
  }
  // Reached by two flat lists, two nested ones, and mixtures: [1, [2, 3]] plus [10, 20] pairs up
  // to [11, [22, 23]]. Two empty lists give an empty list.
  if (a.size() != b.size()) {
    return std::unexpected(
        fmt::format("{}: lists of {} and {} elements differ in shape", value::op_word(op), a.size(), b.size()));
  }
  out.reserve(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto r = apply_at(op, a[i], b[i], units, depth);
    if (!r) return r;
    out.push_back(std::move(*r));
  }
  return value::share_list(std::move(out));
}

// The one place where operand kinds choose a rule; the helpers come back here for nested values.
// MatMul is taken out first, so it is not spread over elements and a scalar operand is refused by
// matrix_product.
Result apply_at(ArithOp op, const Value& left, const Value& right, const UnitLookup& units, std::size_t depth) {
  if (op == ArithOp::MatMul) return matrix_product(left, right, units);
  const bool lc = is_container(left);
  const bool rc = is_container(right);
  if (!lc && !rc) return value::arith(op, left, right, units);
  // Each level of containers costs a frame; values nested past the bound
  // are refused instead of exhausting the stack.
  if (++depth > kMaxNesting) {
    return std::unexpected(
        fmt::format("{}: the operands nest more than {} levels deep", value::op_word(op), kMaxNesting));
  }
  if (!rc) {
    if (left.is_list()) return list_by_scalar(op, left, right, false, units, depth);
    if (left.is_record()) return record_by_scalar(op, left, right, false, units, depth);
    return table_by_scalar(op, left, right, false, units);
  }
  // The operands swap places because the helpers expect the container first; true tells them the
  // scalar was written on the left.
  if (!lc) {
    if (right.is_list()) return list_by_scalar(op, right, left, true, units, depth);
    if (right.is_record()) return record_by_scalar(op, right, left, true, units, depth);
    return table_by_scalar(op, right, left, true, units);
  }
  // Must come before the dispatch below, whose last two lines take whatever is left to be a list
  // and a table.
  if ((left.is_record() && right.is_table()) || (left.is_table() && right.is_record())) {
    return std::unexpected(fmt::format(
        "{}: a record against a table has no rule; a list goes coordinate by column, a record of one shape against "
        "a record",
        value::op_word(op)));
  }
  if (left.is_list() && right.is_list()) return list_by_list(op, left, right, units, depth);
  if (left.is_record() && right.is_record()) return record_by_record(op, left, right, units, depth);
  if (left.is_table() && right.is_table()) return table_by_table(op, left, right, units, depth);
  if (left.is_list() && right.is_record()) return list_by_record(op, left, right, true, units, depth);
  if (left.is_record() && right.is_list()) return list_by_record(op, right, left, false, units, depth);
  // At this point one side is a list and the other a table, so testing the left side settles which
  // is which.
  if (left.is_list()) return table_by_list(op, right, left, true, units, depth);
  return table_by_list(op, left, right, false, units, depth);
}

}  // namespace

// Returns the error text for shape and nesting refusals. Scalar arithmetic has no error path of
// its own here, since value::arith gives back a plain value.
std::expected<Value, std::string> apply(ArithOp op, const Value& left, const Value& right, const UnitLookup& units) {
  return apply_at(op, left, right, units, 0);
}

// Sums from integer 0, so empty input gives 0: [1, 2, 3] and [4, 5, 6] give 4 + 10 + 18 = 32.
// Extra elements of the longer side are ignored, so a caller that needs equal lengths must compare
// them first.
Value dot_product(std::span<const Value> a, std::span<const Value> b, const UnitLookup& units) {
  Value sum = Value::of_int(0);
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    sum = value::arith(ArithOp::Add, sum, value::arith(ArithOp::Mul, a[i], b[i], units), units);
  }
  return sum;
}

// Computes one row of a matrix product: [1, 2] against the rows [3, 4] and [5, 6] gives [1·3 +
// 2·5, 1·4 + 2·6] = [13, 16]. Each row used must have at least m cells, because rows[i][j] is read
// without a bounds check.
std::vector<Value> matrix_row_product(std::span<const Value> row, const Rows& rows, std::size_t m,
                                      const UnitLookup& units) {
  std::vector<Value> out;
  out.reserve(m);
  const std::size_t k = std::min(row.size(), rows.size());
  for (std::size_t j = 0; j < m; ++j) {
    Value sum = Value::of_int(0);
    for (std::size_t i = 0; i < k; ++i) {
      sum = value::arith(ArithOp::Add, sum, value::arith(ArithOp::Mul, row[i], rows[i][j], units), units);
    }
    out.push_back(std::move(sum));
  }
  return out;
}

// Computes the columns from up to but not including to, so a product can be taken in slices: [2,
// 3] against the rows [1, 0, 4] and [0, 1, 5] with from 1 and to 3 gives [3, 23]. The rows used
// must reach column to - 1.
std::vector<Value> vector_matrix_product(std::span<const Value> vector, const Rows& rows, std::size_t from,
                                         std::size_t to, const UnitLookup& units) {
  std::vector<Value> out;
  // The sizes are unsigned, so to - from would wrap to a huge number when to is smaller; the loop
  // then runs no step and the result is empty.
  out.reserve(to > from ? to - from : 0);
  const std::size_t k = std::min(vector.size(), rows.size());
  for (std::size_t j = from; j < to; ++j) {
    Value sum = Value::of_int(0);
    for (std::size_t i = 0; i < k; ++i) {
      sum = value::arith(ArithOp::Add, sum, value::arith(ArithOp::Mul, vector[i], rows[i][j], units), units);
    }
    out.push_back(std::move(sum));
  }
  return out;
}

// Takes one dot product per row: the rows [1, 2] and [3, 4] against [5, 6] give [17, 39]. A row
// and vector of unequal length are cut to the shorter by dot_product.
std::vector<Value> matrix_vector_product(const Rows& rows, std::span<const Value> vector, const UnitLookup& units) {
  std::vector<Value> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(dot_product(row, vector, units));
  return out;
}

// Runs the row loop of table_by_list on bare rows, without its checks of column count and column
// type. Rows longer than the list are therefore cut to its length, and the caller must compare
// widths if that matters.
std::expected<Rows, std::string> rows_with_list(const Rows& rows, std::span<const Value> list, ArithOp op,
                                                bool list_left, const UnitLookup& units) {
  Rows out;
  // The error is wrapped again because the helper's result holds a Value where this one holds
  // Rows.
  if (auto r = rows_with_list_at(rows, list, op, list_left, units, 0, out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace vesko::arith
