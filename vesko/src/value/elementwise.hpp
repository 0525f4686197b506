#pragma once
// Arithmetic over lists, records and tables, and the matrix product. A pair
// of scalars goes to `value::arith`; a container carries the operator into
// its elements. Shapes that do not fit give a message naming the operator;
// the first message ends the whole operation and nothing partial survives.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "value/value.hpp"

namespace vesko::arith {

using value::ArithOp;
using Rows = std::vector<std::vector<Value>>;

// How deep containers may nest inside an operand before the operation is
// refused rather than recursing further.
inline constexpr std::size_t kMaxNesting = 200;

std::expected<Value, std::string> apply(ArithOp op, const Value& left, const Value& right,
                                        const UnitLookup& units = {});

// The loops the products and the coordinate-wise forms reduce to. The
// products assume shapes already checked: every row holds every column read.
Value dot_product(std::span<const Value> a, std::span<const Value> b, const UnitLookup& units = {});
// Element j: the dot product of `row` with column j of `rows`, for j < m.
std::vector<Value> matrix_row_product(std::span<const Value> row, const Rows& rows, std::size_t m,
                                      const UnitLookup& units = {});
// One value per column position in [from, to).
std::vector<Value> vector_matrix_product(std::span<const Value> vector, const Rows& rows, std::size_t from,
                                         std::size_t to, const UnitLookup& units = {});
std::vector<Value> matrix_vector_product(const Rows& rows, std::span<const Value> vector,
                                         const UnitLookup& units = {});
// Each row combined with `list` position by position (up to the shorter);
// a Null on either side keeps the row's cell. `list_left`: the list stood
// on the left of the operator.
std::expected<Rows, std::string> rows_with_list(const Rows& rows, std::span<const Value> list, ArithOp op,
                                                bool list_left, const UnitLookup& units = {});

}  // namespace vesko::arith
