#pragma once
// A laid-out step condition decided for one candidate
// (exec/operand/row_condition.hpp). Included at the end of
// exec/operand/operand.hpp: the parts it hands on are the evaluator's.

#include <array>
#include <string>
#include <type_traits>
#include <vector>

#include "exec/compare/compare.hpp"
#include "exec/identity/identity.hpp"
#include "exec/operand/operand.hpp"
#include "exec/operand/row_condition.hpp"
#include "exec/operand/witness.hpp"
#include "value/value.hpp"
#include "vesko-json/src/json_adapter.hpp"

namespace vesko::operand {

namespace row {

// What a part yields for the candidate: no value, one value, or more (or a
// cell the fast read leaves open), after which the evaluator decides.
enum class Yield : std::uint8_t { None, One, Open };

struct CellMemo {
  bool read = false;
  Yield yield = Yield::None;
  Value value;
};

template <class Doc>
struct Reader {
  const Doc& doc;
  NodeId node;
  const Scope& scope;
  const RowCondition& layout;
  std::array<CellMemo, RowCondition::kMaxCells>& cells;
  bool open = false;

  Yield of_values(std::vector<Value>& values, Value& out) {
    if (values.empty()) return Yield::None;
    if (values.size() > 1) return Yield::Open;
    out = std::move(values.front());
    return Yield::One;
  }

  // A JSON row's cell read where its members lie: the members the child
  // step's regex names, each key tested in place, as the child step reads
  // them. Open where the read goes on along its "??" chain (a Null) or
  // reads several members.
  Yield json_cell(const RowCondition::Cell& cell, Value& out) {
    if constexpr (std::is_same_v<Doc, json::JsonAdapter>) {
      const Step& step = *cell.step;
      if (!std::holds_alternative<NameTest::RegexTest>(step.matcher.form)) return Yield::Open;
      const NodeId host = doc.child_host(node);
      const json::JsonDocument& d = doc.document();
      if (host >= d.size() || d.kind(static_cast<std::uint32_t>(host)) != json::JsonKind::Object) return Yield::Open;
      std::size_t found = 0;
      std::uint32_t member = 0;
      d.for_each_child(static_cast<std::uint32_t>(host), [&](std::uint32_t c) {
        const json::JsonName nm = d.name(c);
        if (nm.tag == json::NameTag::Key && identity::text_matches(step.matcher, d.names().text(nm.payload))) {
          member = c;
          ++found;
        }
        return found < 2;
      });
      if (found == 0) return cell.chained ? Yield::Open : Yield::None;
      if (found > 1) return Yield::Open;
      out = steps::node_property(doc, member, *cell.projection);
      if (cell.chained && out.is_null()) return Yield::Open;
      return Yield::One;
    } else {
      (void)cell;
      (void)out;
      return Yield::Open;
    }
  }

  Yield cell(std::uint32_t slot, Value& out) {
    CellMemo& memo = cells[slot];
    if (!memo.read) {
      memo.read = true;
      const RowCondition::Cell& c = layout.cells()[slot];
      memo.yield = json_cell(c, memo.value);
      if (memo.yield == Yield::Open) {
        std::vector<Value> values;
        eval_operand(doc, node, *c.source, scope, values);
        memo.yield = of_values(values, memo.value);
      }
    }
    if (memo.yield == Yield::One) out = memo.value;
    return memo.yield;
  }

  Yield op(std::uint32_t at, Value& out) {
    using K = RowCondition::OpKind;
    const RowCondition::Op& o = layout.ops()[at];
    switch (o.kind) {
      case K::Literal: out = *o.literal; return Yield::One;
      case K::Cell: return cell(o.a, out);
      case K::Parens: {
        const bool holds = pred(o.a);
        out = Value::of_bool(holds);
        return open ? Yield::Open : Yield::One;
      }
      case K::Cond: {
        const bool holds = pred(o.a);
        if (open) return Yield::Open;
        return op(holds ? o.b : o.c, out);
      }
      case K::Coalesce: {
        const Yield left = op(o.a, out);
        if (left == Yield::Open) return left;
        if (left == Yield::One && !out.is_null()) return left;
        return op(o.b, out);
      }
      case K::Interp: {
        std::string text;
        Value v;
        for (const RowCondition::Part& part : layout.parts().subspan(o.first_part, o.part_count)) {
          if (part.text != nullptr) {
            text += *part.text;
            continue;
          }
          const Yield y = op(part.hole, v);
          if (y == Yield::Open) return y;
          value::write_text(y == Yield::One ? v : Value::null(), text);
        }
        out = Value::of_text(text);
        return Yield::One;
      }
      case K::Json: {
        const Yield y = op(o.a, out);
        if (y != Yield::One) return y;
        std::string text;
        value::write_json(out, text);
        out = Value::of_text(text);
        return Yield::One;
      }
      case K::General:
      case K::SideGeneral: {
        Value single;
        std::vector<Value> many;
        if (o.kind == K::General) {
          eval_operand(doc, node, *o.source, scope, many);
        } else {
          const std::span<const Value> side = side_values(doc, node, *o.source, scope, single, many);
          if (side.size() != 1) return side.empty() ? Yield::None : Yield::Open;
          out = side.front();
          return Yield::One;
        }
        return of_values(many, out);
      }
    }
    return Yield::Open;
  }

  // Whether the JSON text of a value starts with a double quote, told from
  // its kind where the value is a scalar (only a text is written so).
  Yield quoted_json(std::uint32_t json_op, bool& quoted) {
    const RowCondition::Op& o = layout.ops()[json_op];
    Value v;
    const Yield y = op(o.a, v);
    if (y != Yield::One) return y;
    if (v.is_null() || v.is_bool() || v.is_int() || v.is_float() || v.is_text()) {
      quoted = v.is_text();
    } else {
      std::string text;
      value::write_json(v, text);
      quoted = text.starts_with('"');
    }
    return y;
  }

  bool pred(std::uint32_t at) {
    using K = RowCondition::PredKind;
    const RowCondition::Pred& p = layout.preds()[at];
    switch (p.kind) {
      case K::And:
        for (std::uint32_t t : layout.terms().subspan(p.first_term, p.term_count)) {
          if (!pred(t) || open) return false;
        }
        return true;
      case K::Or:
        for (std::uint32_t t : layout.terms().subspan(p.first_term, p.term_count)) {
          if (pred(t) || open) return !open;
        }
        return false;
      case K::Not: return !pred(p.a) && !open;
      case K::Truthy: {
        Value v;
        const Yield y = op(p.a, v);
        if (y == Yield::Open) open = true;
        return y == Yield::One && value::is_truthy(v);
      }
      case K::Glob: {
        if (p.quote_test) {
          bool quoted = false;
          const Yield y = quoted_json(p.a, quoted);
          if (y == Yield::Open) open = true;
          return y == Yield::One && quoted == p.want;
        }
        Value v;
        const Yield y = op(p.a, v);
        if (y == Yield::Open) open = true;
        return y == Yield::One && compare::pattern_matches(*p.segments, v) == p.want;
      }
      case K::Compare: {
        Value left;
        Value right;
        const Yield l = op(p.a, left);
        if (l == Yield::Open) {
          open = true;
          return false;
        }
        const Yield r = op(p.b, right);
        if (r == Yield::Open) {
          open = true;
          return false;
        }
        if (l == Yield::None || r == Yield::None) return false;
        const auto unit_of = [this](std::string_view name) { return doc.unit(name); };
        return compare::operator_holds(left, p.op, right, UnitLookup(unit_of));
      }
      case K::General: return eval_predicate(doc, node, *p.source, scope);
    }
    open = true;
    return false;
  }
};

}  // namespace row

// Whether the condition holds for the candidate, through its layout; the
// evaluator decides a candidate the layout leaves open.
template <class Doc>
bool row_condition_holds(const Doc& doc, NodeId node, const RowCondition& layout, const Predicate& condition,
                         const Scope& scope) {
  if (!member_capsae(scope).empty() || scope.captures != nullptr) {
    return eval_predicate(doc, node, condition, scope);
  }
  std::array<row::CellMemo, RowCondition::kMaxCells> cells;
  row::Reader<Doc> reader{doc, node, scope, layout, cells};
  const bool holds = reader.pred(layout.root());
  if (!reader.open) return holds;
  return eval_predicate(doc, node, condition, scope);
}

}  // namespace vesko::operand

namespace vesko::steps {

template <class Doc>
bool laid_out_condition_holds(const Doc& doc, NodeId node, const operand::RowCondition& layout,
                              const Predicate& condition, const CondScope& scope) {
  return operand::row_condition_holds(doc, node, layout, condition, scope);
}

}  // namespace vesko::steps
