/*
 * Value and path helpers that build fresh results and leave their inputs as they were; no state
 * outlives a call. The two arithmetic walks share one test for what counts as a scalar operand and
 * one place that settles operand order. They part over nested containers: the list walk hands
 * these to the caller's function and can fail, the array walk copies them and cannot.
 */
#include "exec/commands/list_kernels.hpp"

namespace vesko::capsa {

CapsaItem fresh_capsa(NodeId node, std::optional<Value> topic) {
  CapsaItem c;
  c.node = node;
  c.topic = std::move(topic);
  return c;
}

std::string value_text(const Value& v) {
  if (v.is_list() || v.is_record()) return value::to_json(v);
  return value::display_text(v);
}

std::vector<PathElement> steps_without_predicates(std::span<const PathElement> elements) {
  std::vector<PathElement> out(elements.begin(), elements.end());
  for (PathElement& e : out) {
    // Clears the copy in `out`, so the caller's elements keep their predicates.
    if (auto* step = std::get_if<Step>(&e.element)) step->predicates.clear();
  }
  return out;
}

}  // namespace vesko::capsa

namespace vesko::commands {

std::vector<std::string> value_texts(std::span<const Value> items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  // Unlike value_text, a nested list or record gets its display text here, not JSON.
  for (const Value& v : items) out.push_back(v.is_text() ? std::string(v.text()) : value::display_text(v));
  return out;
}

}  // namespace vesko::commands

namespace vesko::arith {

namespace {

bool scalar_operand(const Value& v) {
  return v.is_int() || v.is_float() || v.is_instant() || v.is_duration() || v.is_quantity();
}

Value combine_scalars(value::ArithOp op, const Value& item, const Value& scalar, bool scalar_left,
                      const UnitLookup& units) {
  // Order matters where the operation does not commute: for a difference, item 2 and scalar 10
  // give 8 with the scalar on the left, -8 otherwise.
  return scalar_left ? value::arith(op, scalar, item, units) : value::arith(op, item, scalar, units);
}

}  // namespace

std::expected<std::vector<Value>, std::string> combine_list_items(std::span<const Value> items, const Value& scalar,
                                                                  value::ArithOp op, bool scalar_left,
                                                                  ContainerArith containers,
                                                                  const UnitLookup& units) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (const Value& item : items) {
    if (scalar_operand(item)) {
      out.push_back(combine_scalars(op, item, scalar, scalar_left, units));
    } else if (item.is_list() || item.is_record() || item.is_table()) {
      auto combined = scalar_left ? containers(op, scalar, item, units) : containers(op, item, scalar, units);
      // Items combined so far are dropped with `out`; the caller gets the message alone, never a
      // partial list.
      if (!combined) return std::unexpected(std::move(combined.error()));
      out.push_back(std::move(*combined));
    } else {
      // Copied rather than skipped, so result and input match in length and position.
      out.push_back(item);
    }
  }
  return out;
}

std::vector<Value> combine_array_cells(std::span<const Value> row, const Value& scalar, value::ArithOp op,
                                       bool scalar_left, const UnitLookup& units) {
  std::vector<Value> out;
  out.reserve(row.size());
  for (const Value& cell : row) {
    out.push_back(scalar_operand(cell) ? combine_scalars(op, cell, scalar, scalar_left, units) : cell);
  }
  return out;
}

}  // namespace vesko::arith
