#pragma once
// Operands that compute their value from other operands: arithmetic and
// negation, ranges, table literals, record arrays and indexes; and the
// comparison against a range, decided from the range's bounds without
// listing its integers.
//
// Only the evaluation of sub-operands is a template; the rules themselves
// (the walk, the table builder, the coercion of literal texts) are compiled
// once in arith_operands.cpp. Callers include exec/operand/operand.hpp,
// which includes this header where its evaluator needs it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.hpp"
#include "exec/compare/compare.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"
#include "stdlib/index_value.hpp"
#include "value/elementwise.hpp"
#include "value/value.hpp"

namespace vesko::operand {

using Scope = steps::CondScope;

template <class Doc>
void eval_operand(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope, std::vector<Value>& out);
template <class Doc>
std::span<const Value> side_values(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope,
                                   Value& single, std::vector<Value>& many, steps::NodeYield yield);

// The most integers one range may list; a longer range is refused before
// anything is allocated, wherever it stands.
inline constexpr std::uint64_t kMaxRangeValues = 10'000'000;

// A range's integers without the list: `count` values walked from `anchor`
// by `stride` toward `far`, listed in reverse when `reversed`.
struct RangeWalk {
  std::int64_t anchor = 0;
  std::int64_t far = 0;
  std::uint64_t stride = 1;
  std::uint64_t count = 1;
  bool reversed = false;

  // The k-th value walked (0 ≤ k < count).
  std::int64_t walked(std::uint64_t k) const;
  std::int64_t lowest() const;
  std::int64_t highest() const;
  bool contains(std::int64_t x) const;
};

// A bound read as an integer (an integer, or a text that reads as one).
std::expected<std::int64_t, std::string> range_bound(const Value& v, std::string_view word);
std::expected<RangeWalk, std::string> range_walk(std::int64_t start, std::int64_t end, std::int64_t step);
void append_range_values(const RangeWalk& walk, std::vector<Value>& out);
// Whether `x op r` holds for some integer r of the range (`r op x` when
// `range_left`); none when the value's kind needs the listed values.
std::optional<bool> range_holds(const Value& x, CompareOp op, const RangeWalk& walk, bool range_left);

// A literal text of an arithmetic operand read as an instant, a duration or
// a quantity; anything else comes back unchanged.
Value coerce_time_literal(Value v, const UnitLookup& units);
// One operator applied to two first values, a literal text on either side
// read as a time or quantity first; a refused shape is the run's diagnostic
// and Null. The syntax tree's operator codes are the value arithmetic's.
Value combine_arith(value::ArithOp op, Value left, bool left_literal, Value right, bool right_literal,
                    const UnitLookup& units);
// `- x`: numbers and numeric texts flip their sign; anything else is Null.
Value negate(const Value& v);

// Evaluates one cell operand to one value (the literal builders' callback).
class CellEval {
 public:
  template <class F>
  explicit CellEval(F& f)
      : ctx_(&f), fn_([](void* c, const Operand& o) { return (*static_cast<F*>(c))(o); }) {}
  Value operator()(const Operand& o) const { return fn_(ctx_, o); }

 private:
  void* ctx_;
  Value (*fn_)(void*, const Operand&);
};

std::expected<Table, std::string> build_table_literal(std::optional<std::vector<std::string>> header,
                                                      const std::vector<TableRow>& rows, const CellEval& eval);
std::expected<Value, std::string> build_record_array(const Operand::RecordArray& array, const CellEval& eval);

// What these forms ask that a run cannot do yet (their sub-operands'
// refusals); none when everything inside is supported.
bool is_computed_form(const Operand& operand);
std::optional<std::string> unsupported_in_computed(const Operand& operand);

// The document's units as the source of a UnitLookup, which borrows it: the
// source must outlive the lookup, so callers keep it in their own frame.
template <class Doc>
struct DocumentUnits {
  const Doc& doc;
  std::optional<UnitDef> operator()(std::string_view name) const { return doc.unit(name); }
};

// One operand as one value: none is Null, one is itself, several a List.
template <class Doc>
Value operand_value(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope) {
  if (const auto* lit = std::get_if<Operand::Literal>(&operand.form)) return lit->value;
  std::vector<Value> values;
  eval_operand(doc, node, operand, scope, values);
  if (values.empty()) return Value::null();
  if (values.size() == 1) return std::move(values.front());
  return value::share_list(std::move(values));
}

template <class Doc>
Value arith_value(const Doc& doc, NodeId node, const Operand::Arith& arith, const Scope& scope);

// The first value of an operand, Null when it yields none; the common
// shapes (a literal, a property of the node, nested arithmetic) without
// building a list.
template <class Doc>
Value first_value(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope) {
  if (const auto* lit = std::get_if<Operand::Literal>(&operand.form)) return lit->value;
  // A context-free sum the run keeps goes through eval_operand, which hands out its kept value.
  if (const auto* arith = std::get_if<Operand::Arith>(&operand.form); arith != nullptr && !run::constant_slot(&operand)) {
    return arith_value(doc, node, *arith, scope);
  }
  Value single;
  std::vector<Value> many;
  const auto values = side_values(doc, node, operand, scope, single, many, steps::NodeYield::Content);
  if (values.empty()) return Value::null();
  if (values.data() == &single) return single;
  if (values.data() == many.data()) return std::move(many.front());
  return values.front();
}

// A side of an operator, a template hole or a match's subject: a path that
// reaches several nodes is the list of their contents, as it is in a field;
// any other operand is its first value.
// `several` says whether the value is such a list.
template <class Doc>
Value side_value(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope, bool* several = nullptr) {
  if (!std::holds_alternative<Operand::Path>(operand.form)) return first_value(doc, node, operand, scope);
  Value single;
  std::vector<Value> many;
  const auto values = side_values(doc, node, operand, scope, single, many, steps::NodeYield::Content);
  if (values.empty()) return Value::null();
  if (values.size() == 1) return values.data() == &single ? std::move(single) : values.front();
  if (several != nullptr) *several = true;
  if (values.data() == many.data()) return value::share_list(std::move(many));
  return value::share_list(std::vector<Value>(values.begin(), values.end()));
}

template <class Doc>
Value arith_value(const Doc& doc, NodeId node, const Operand::Arith& arith, const Scope& scope) {
  // "a + b + c + ..." nests to the left as deep as the chain is long: its
  // left spine is walked with a list, so a long chain cannot exhaust the
  // stack. Short chains keep the list inline.
  std::size_t length = 1;
  for (const Operand* o = arith.left.get(); const auto* a = std::get_if<Operand::Arith>(&o->form); o = a->left.get()) {
    ++length;
  }
  constexpr std::size_t kInline = 16;
  std::array<const Operand::Arith*, kInline> inline_spine;
  std::vector<const Operand::Arith*> long_spine;
  if (length > kInline) long_spine.resize(length);
  const std::span<const Operand::Arith*> spine =
      length > kInline ? std::span<const Operand::Arith*>(long_spine) : std::span(inline_spine).first(length);
  spine[0] = &arith;
  for (std::size_t i = 1; i < length; ++i) spine[i] = &std::get<Operand::Arith>(spine[i - 1]->left->form);
  const DocumentUnits<Doc> unit_source{doc};
  const UnitLookup units(unit_source);
  // Each side in full, left first, before either is read as a time.
  const Operand& leaf = *spine.back()->left;
  Value acc = side_value(doc, node, leaf, scope);
  bool acc_literal = std::holds_alternative<Operand::Literal>(leaf.form);
  for (std::size_t i = length; i-- > 0;) {
    const Operand::Arith& a = *spine[i];
    Value right = side_value(doc, node, *a.right, scope);
    acc = combine_arith(static_cast<value::ArithOp>(a.op), std::move(acc), acc_literal, std::move(right),
                        std::holds_alternative<Operand::Literal>(a.right->form), units);
    acc_literal = false;
  }
  return acc;
}

template <class Doc>
std::expected<RangeWalk, std::string> eval_range_walk(const Doc& doc, NodeId node, const Operand::Range& range,
                                                      const Scope& scope) {
  // Bounds in order; the first failure ends the reading.
  auto start = range_bound(operand_value(doc, node, *range.start, scope), "start");
  if (!start) return std::unexpected(std::move(start.error()));
  auto end = range_bound(operand_value(doc, node, *range.end, scope), "end");
  if (!end) return std::unexpected(std::move(end.error()));
  std::int64_t step = 1;
  if (range.step) {
    auto s = range_bound(operand_value(doc, node, *range.step, scope), "step");
    if (!s) return std::unexpected(std::move(s.error()));
    step = *s;
  }
  return range_walk(*start, *end, step);
}

// Appends the values of one of the computed forms; false when the operand
// is none of them.
template <class Doc>
bool eval_computed(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope, std::vector<Value>& out) {
  if (const auto* arith = std::get_if<Operand::Arith>(&operand.form)) {
    out.push_back(arith_value(doc, node, *arith, scope));
  } else if (const auto* neg = std::get_if<Operand::Neg>(&operand.form)) {
    out.push_back(negate(first_value(doc, node, *neg->operand, scope)));
  } else if (const auto* range = std::get_if<Operand::Range>(&operand.form)) {
    auto walk = eval_range_walk(doc, node, *range, scope);
    if (!walk) {
      run::note_diagnostic(std::move(walk.error()));
      out.push_back(Value::null());
    } else {
      append_range_values(*walk, out);
    }
  } else if (const auto* table = std::get_if<Operand::Table>(&operand.form)) {
    auto cell = [&](const Operand& o) { return operand_value(doc, node, o, scope); };
    auto built = build_table_literal(table->header, table->rows, CellEval(cell));
    if (!built) {
      run::note_diagnostic(std::move(built.error()));
      out.push_back(Value::null());
    } else {
      out.push_back(value::new_table(std::move(*built)));
    }
  } else if (const auto* array = std::get_if<Operand::RecordArray>(&operand.form)) {
    auto cell = [&](const Operand& o) { return operand_value(doc, node, o, scope); };
    auto built = build_record_array(*array, CellEval(cell));
    if (!built) {
      run::note_diagnostic(std::move(built.error()));
      out.push_back(Value::null());
    } else {
      out.push_back(std::move(*built));
    }
  } else if (const auto* index = std::get_if<Operand::Index>(&operand.form)) {
    auto picked = stdlib::index_value(operand_value(doc, node, *index->base, scope), index->first, index->second);
    if (!picked) {
      run::note_diagnostic(std::move(picked.error()));
      out.push_back(Value::null());
    } else {
      out.push_back(std::move(*picked));
    }
  } else {
    return std::holds_alternative<Operand::Pattern>(operand.form);  // a pattern alone yields nothing
  }
  return true;
}

// An equality or order comparison with a range on exactly one side.
inline bool against_range(const Predicate::Compare& c) {
  return c.op <= CompareOp::Ge && std::holds_alternative<Operand::Range>(c.left->form) !=
                                      std::holds_alternative<Operand::Range>(c.right->form);
}

// Decides a comparison `against_range` accepts from the range's bounds; the
// integers are listed only for a value whose kind needs them.
template <class Doc>
bool compare_with_range(const Doc& doc, NodeId node, const Predicate::Compare& c, const Scope& scope,
                        const UnitLookup& units) {
  const auto* lr = std::get_if<Operand::Range>(&c.left->form);
  const auto* rr = std::get_if<Operand::Range>(&c.right->form);
  const bool range_left = lr != nullptr;
  Value single;
  std::vector<Value> many;
  std::span<const Value> others;
  std::expected<RangeWalk, std::string> walk;
  // The sides are evaluated in written order, a failed range's message
  // recorded where the range stands.
  const auto range_side = [&](const Operand::Range& range) {
    walk = eval_range_walk(doc, node, range, scope);
    if (!walk) run::note_diagnostic(std::move(walk.error()));
  };
  if (range_left) {
    range_side(*lr);
    others = side_values(doc, node, *c.right, scope, single, many, steps::NodeYield::Content);
  } else {
    others = side_values(doc, node, *c.left, scope, single, many, steps::NodeYield::Content);
    range_side(*rr);
  }
  const auto holds = [&](const Value& x, const Value& r) {
    return range_left ? compare::operator_holds(r, c.op, x, units) : compare::operator_holds(x, c.op, r, units);
  };
  if (!walk) {
    // A failed range stands for one Null.
    const Value null;
    for (const Value& x : others) {
      if (holds(x, null)) return true;
    }
    return false;
  }
  std::vector<Value> listed;
  for (const Value& x : others) {
    if (auto decided = range_holds(x, c.op, *walk, range_left)) {
      if (*decided) return true;
      continue;
    }
    if (listed.empty()) append_range_values(*walk, listed);
    for (const Value& r : listed) {
      if (holds(x, r)) return true;
    }
  }
  return false;
}

}  // namespace vesko::operand
