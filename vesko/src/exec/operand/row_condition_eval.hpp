#pragma once
// A laid-out step condition decided for one candidate
// (exec/operand/row_condition.hpp). Included at the end of
// exec/operand/operand.hpp: the parts it hands on are the evaluator's.

#include <array>
#include <compare>
#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <string_view>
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
  // The one value is a text lent by the document, not made yet.
  bool lent = false;
  // Whether the node the evaluator notes as the read's origin is known, and
  // that node (none where the read reaches no node); a "??" chain that went
  // on to the candidate's own properties notes the candidate after it. Kept
  // only where a reader notes origins.
  bool origin_known = false;
  bool has_origin = false;
  bool origin_then_node = false;
  Yield yield = Yield::None;
  NodeId origin = 0;
  std::string_view text;
  Value value;
};

// The memos of one candidate's cells, made for as many cells as the layout
// holds: a candidate costs its own cells, not the layout's bound.
class CellMemos {
 public:
  explicit CellMemos(std::size_t n) : n_(n) {
    for (std::size_t i = 0; i < n_; ++i) new (&slots_[i]) CellMemo();
  }
  ~CellMemos() {
    for (std::size_t i = 0; i < n_; ++i) (*this)[i].~CellMemo();
  }
  CellMemos(const CellMemos&) = delete;
  CellMemos& operator=(const CellMemos&) = delete;
  CellMemo& operator[](std::size_t i) { return *std::launder(reinterpret_cast<CellMemo*>(&slots_[i])); }

 private:
  std::size_t n_;
  struct alignas(CellMemo) Slot {
    std::byte bytes[sizeof(CellMemo)];
  };
  Slot slots_[RowCondition::kMaxCells];
};

// A part's yield and, for one value, where it lies: a literal of the
// query, a cell's memo, or the scratch value the caller lent.
struct Got {
  Yield yield = Yield::None;
  const Value* value = nullptr;
};

template <class Doc>
struct Reader {
  const Doc& doc;
  NodeId node;
  const Scope& scope;
  const RowCondition& layout;
  CellMemos& cells;
  bool open = false;
  // With `track`, a cell read for the value (not for a test) notes the node
  // the evaluator would note as its origin, in the gathering open; a read
  // whose origin the fast read cannot tell leaves the candidate open.
  bool track = false;
  int testing = 0;
  // The origin of the last fast read of a cell, where known.
  bool last_known = false;
  std::optional<NodeId> last_origin{};
  bool last_then_node = false;

  static Got kept(std::vector<Value>& values, Value& scratch) {
    if (values.empty()) return {Yield::None, nullptr};
    if (values.size() > 1) return {Yield::Open, nullptr};
    scratch = std::move(values.front());
    return {Yield::One, &scratch};
  }

  // Whether the step's name test passes a key, kept per key symbol: the
  // kept verdict is read in place, the test made out of line.
  static bool key_passes(const RowCondition::Cell& cell, const json::JsonDocument& d, std::uint32_t key) {
    const std::vector<std::uint8_t>& verdicts = cell.key_verdicts;
    if (key < verdicts.size() && verdicts[key] != 0) [[likely]]
      return verdicts[key] == 1;
    return key_verdict(cell, d, key);
  }
  [[gnu::noinline]] static bool key_verdict(const RowCondition::Cell& cell, const json::JsonDocument& d,
                                            std::uint32_t key) {
    std::vector<std::uint8_t>& verdicts = cell.key_verdicts;
    const bool passes = identity::text_matches(cell.step->matcher, d.names().text(key));
    if (key < RowCondition::kMaxKeyVerdicts) {
      if (key >= verdicts.size()) verdicts.resize(std::min<std::size_t>(std::max<std::size_t>(key + 1, d.names().size()),
                                                                  RowCondition::kMaxKeyVerdicts),
                                            0);
      verdicts[key] = passes ? 1 : 2;
    }
    return passes;
  }

  // How many members of the JSON object `host` have a key that the step's
  // name test passes, counted up to two, the last of them in `member`.
  static std::size_t passing_members(const RowCondition::Cell& cell, const json::JsonDocument& d, std::uint32_t host,
                                     std::uint32_t& member) {
    std::size_t found = 0;
    d.for_each_child(host, [&](std::uint32_t c) {
      const json::JsonName nm = d.name(c);
      if (nm.tag == json::NameTag::Key && key_passes(cell, d, nm.payload)) {
        member = c;
        ++found;
      }
      return found < 2;
    });
    return found;
  }

  // A cell's verdicts and symbol are one document's: another starts afresh.
  static void meet_document(const RowCondition::Cell& cell, const void* d) {
    if (cell.keys_of == d) return;
    cell.keys_of = d;
    cell.key_verdicts.clear();
    cell.own_symbol = RowCondition::kUnasked;
  }

  // The symbol of the name a cell of the candidate's own property reads,
  // looked up once a document; a forest, which gains names as it grows,
  // asks again for one it lacked.
  static std::uint32_t own_symbol(const RowCondition::Cell& cell, const json::JsonDocument& d) {
    if (cell.own_symbol == RowCondition::kUnasked || (cell.own_symbol == RowCondition::kNoSymbol && d.forest())) {
      const std::optional<Symbol> sym = d.names().lookup(*cell.projection->key);
      cell.own_symbol = sym ? *sym : RowCondition::kNoSymbol;
    }
    return cell.own_symbol;
  }

  // A JSON scalar member's value as the cell's projection reads it (its own
  // value, or SQL's with a boolean as 1 or 0), from its slot; false where
  // the member is no scalar, which the projection reads in full.
  static bool scalar_member(const json::JsonAdapter& doc, const RowCondition::Cell& cell, std::uint32_t member,
                            Value& out) {
    const json::JsonDocument& d = doc.document();
    if (!cell.own_value || !json::is_scalar(d.kind(member))) return false;
    const json::Slot s = d.value(member);
    if (s.tag == json::SlotTag::List) return false;
    if (s.tag == json::SlotTag::Bool && cell.sql) {
      out = Value::of_int(json::JsonDocument::as_bool(s) ? 1 : 0);
    } else {
      out = doc.to_value(s);
    }
    return true;
  }

  // `::name` of the candidate, as the evaluator reads a comparison's side:
  // Null where the candidate stands on no node, else the property. A JSON
  // object's first member of that name is found by its key's symbol, and a
  // scalar one read from its slot.
  Yield own_cell(const RowCondition::Cell& cell, Value& out) {
    // The evaluator notes the candidate as it reads its property.
    last_known = true;
    last_origin.reset();
    last_then_node = false;
    if (steps::stands_on_no_node(scope, node)) {
      out = Value::null();
      return Yield::One;
    }
    last_origin = node;
    if constexpr (std::is_same_v<Doc, json::JsonAdapter>) {
      const json::JsonDocument& d = doc.document();
      const auto n = static_cast<std::uint32_t>(node);
      if (node < d.size() && !d.compact() && d.kind(n) == json::JsonKind::Object) {
        meet_document(cell, &d);
        own_symbol(cell, d);
        std::uint32_t member = json::kNoNode;
        if (cell.own_symbol != RowCondition::kNoSymbol) {
          d.for_each_child(n, [&](std::uint32_t c) {
            const json::JsonName nm = d.name(c);
            if (nm.tag == json::NameTag::Key && nm.payload == cell.own_symbol) member = c;
            return member == json::kNoNode;
          });
        }
        if (member != json::kNoNode && json::is_scalar(d.kind(member))) {
          const json::Slot s = d.value(member);
          if (s.tag != json::SlotTag::List) {
            out = doc.to_value(s);
            return Yield::One;
          }
        }
        // No member of that name, and no metadata key to read instead.
        if (member == json::kNoNode && doc.metadata_keys(node).empty()) {
          out = Value::null();
          return Yield::One;
        }
      }
    }
    out = steps::node_property(doc, node, *cell.projection);
    return Yield::One;
  }

  // Whether the step's name test passes a table's column, kept per table.
  static const std::vector<std::size_t>& passing_columns(const RowCondition::Cell& cell, const void* doc_key,
                                                         const adapter::RowColumns& shape) {
    if (cell.columns_of != doc_key || cell.columns_table != shape.table) {
      cell.columns_of = doc_key;
      cell.columns_table = shape.table;
      cell.columns.clear();
      for (std::size_t c = 0; c < shape.columns.size(); ++c) {
        if (identity::text_matches(cell.step->matcher, shape.columns[c])) cell.columns.push_back(c);
      }
    }
    return cell.columns;
  }

  // A row's cell read where the row keeps it, as the child step reads it:
  // the members of a JSON object the step's regex names, tested by key, or
  // the cells of a table row under the columns it names; then the chain's
  // properties of the row, as "??" reads them. Open where the step names
  // several, or the chain reads something else.
  Yield fast_cell(const RowCondition::Cell& cell, Value& out) {
    if (cell.step == nullptr) return own_cell(cell, out);
    const Step& step = *cell.step;
    if (!std::holds_alternative<NameTest::RegexTest>(step.matcher.form)) return Yield::Open;
    std::size_t found = 0;
    bool lent_rows = false;
    std::optional<NodeId> reached;
    if constexpr (std::is_same_v<Doc, json::JsonAdapter>) {
      const NodeId host = doc.child_host(node);
      const json::JsonDocument& d = doc.document();
      if (host >= d.size() || d.kind(static_cast<std::uint32_t>(host)) != json::JsonKind::Object) return Yield::Open;
      meet_document(cell, &d);
      std::uint32_t member = 0;
      found = passing_members(cell, d, static_cast<std::uint32_t>(host), member);
      if (found == 1 && !scalar_member(doc, cell, member, out)) out = steps::node_property(doc, member, *cell.projection);
      // The step reaches the one member, or nothing: the evaluator notes
      // what it reaches, and no more where no chain reads on.
      if (track) {
        if (found == 1) reached = NodeId{member};
        last_known = found <= 1;
        last_origin = reached;
        last_then_node = false;
      }
    } else if constexpr (requires { doc.row_columns(node); }) {
      // A table row's cells: their default values, read by column.
      const std::optional<adapter::RowColumns> shape = doc.row_columns(node);
      const bool sql = steps::is_sql_reading(*cell.projection);
      if (!shape || (!sql && (cell.projection->kind != ProjectionKind::Property || cell.projection->key)))
        return Yield::Open;
      lent_rows = true;
      for (std::size_t c : passing_columns(cell, &doc, *shape)) {
        std::optional<Value> v = doc.row_cell(node, c);
        if (!v) continue;
        if (++found > 1) break;
        out = std::move(*v);
      }
      // A table's cell is a scalar; SQL reads a boolean one as 1 or 0.
      if (sql && found == 1 && out.is_bool()) out = Value::of_int(out.bool_value() ? 1 : 0);
      if (sql && found == 1 && (out.is_list() || out.is_record())) return Yield::Open;
    } else {
      return Yield::Open;
    }
    if (found > 1) return Yield::Open;
    if (found == 1 && (!cell.chained || !out.is_null())) return Yield::One;
    if (found == 0 && !cell.chained) return Yield::None;
    if (cell.arms.empty()) return Yield::Open;
    // Each property the chain reads notes the candidate, where it stands on one.
    if (track) last_then_node = !steps::stands_on_no_node(scope, node);
    for (std::size_t i = 0; i < cell.arms.size(); ++i) {
      // A row's field names are its cells that hold a value: none passes
      // the regex the step found no such cell by.
      if (lent_rows && found == 0 && cell.arm_by_step_regex[i]) {
        out = Value::null();
      } else {
        out = steps::node_property(doc, node, *cell.arms[i]);
      }
      if (!out.is_null()) break;
    }
    return Yield::One;
  }

  // The JSON text member a cell reads, where the cell's value is one such
  // text read as it stands: none for any other cell or member.
  std::optional<std::string_view> lent_text(const RowCondition::Cell& cell) {
    if constexpr (std::is_same_v<Doc, json::JsonAdapter>) {
      const json::JsonDocument& d = doc.document();
      std::uint32_t member = json::kNoNode;
      if (cell.step == nullptr) {
        const auto n = static_cast<std::uint32_t>(node);
        if (steps::stands_on_no_node(scope, node) || node >= d.size() || d.compact() ||
            d.kind(n) != json::JsonKind::Object) {
          return std::nullopt;
        }
        meet_document(cell, &d);
        if (own_symbol(cell, d) == RowCondition::kNoSymbol) return std::nullopt;
        d.for_each_child(n, [&](std::uint32_t c) {
          const json::JsonName nm = d.name(c);
          if (nm.tag == json::NameTag::Key && nm.payload == cell.own_symbol) member = c;
          return member == json::kNoNode;
        });
      } else {
        if (!cell.own_value || !std::holds_alternative<NameTest::RegexTest>(cell.step->matcher.form)) return std::nullopt;
        const NodeId host = doc.child_host(node);
        if (host >= d.size() || d.kind(static_cast<std::uint32_t>(host)) != json::JsonKind::Object) return std::nullopt;
        meet_document(cell, &d);
        if (passing_members(cell, d, static_cast<std::uint32_t>(host), member) != 1) return std::nullopt;
      }
      if (member == json::kNoNode || d.kind(member) != json::JsonKind::String) return std::nullopt;
      const json::Slot s = d.value(member);
      if (s.tag != json::SlotTag::SourceText && s.tag != json::SlotTag::PoolText) return std::nullopt;
      last_known = true;
      last_origin = cell.step == nullptr ? node : NodeId{member};
      last_then_node = false;
      return d.text(s);
    } else {
      (void)cell;
      return std::nullopt;
    }
  }

  // A cell's value where it is a text, without making the value when the
  // document lends it; none where the cell yields anything else.
  std::optional<std::string_view> cell_text(std::uint32_t slot) {
    CellMemo& memo = cells[slot];
    if (!memo.read) {
      last_known = false;
      if (const std::optional<std::string_view> t = lent_text(layout.cells()[slot])) {
        memo.read = true;
        memo.lent = true;
        if (track) note_last(memo, true);
        memo.yield = Yield::One;
        memo.text = *t;
        return t;
      }
    }
    if (memo.read && memo.lent) return memo.text;
    const Got g = cell(slot);
    if (g.yield == Yield::One && g.value->is_text()) return g.value->text();
    return std::nullopt;
  }

  Got cell(std::uint32_t slot) {
    CellMemo& memo = cells[slot];
    if (memo.lent) {
      memo.lent = false;
      memo.value = Value::of_text(memo.text);
    }
    if (!memo.read) {
      memo.read = true;
      const RowCondition::Cell& c = layout.cells()[slot];
      last_known = false;
      memo.yield = fast_cell(c, memo.value);
      // A tail read by the evaluator notes origins of its own.
      if (track) {
        note_last(memo, memo.yield != Yield::Open &&
                            !(memo.yield == Yield::One && (c.blank_tail || c.tail != nullptr) && memo.value.is_null()));
      }
      if (memo.yield == Yield::One && c.blank_tail && memo.value.is_null()) {
        // Only a row of TEXT columns reads the tail, which tests its header.
        const std::optional<Value> affinity = doc.metadata(node, "affinity");
        if (affinity && affinity->is_text() && affinity->text() == "TEXT") {
          std::vector<Value> values;
          eval_operand(doc, node, *c.tail, scope, values);
          memo.yield = kept(values, memo.value).yield;
        }
      } else if (memo.yield == Yield::One && c.tail != nullptr && memo.value.is_null()) {
        std::vector<Value> values;
        eval_operand(doc, node, *c.tail, scope, values);
        memo.yield = kept(values, memo.value).yield;
      } else if (memo.yield == Yield::Open) {
        std::vector<Value> values;
        eval_operand(doc, node, *c.source, scope, values);
        memo.yield = kept(values, memo.value).yield;
      }
    }
    return {memo.yield, &memo.value};
  }

  // The last fast read's origin kept in the cell's memo, where `known`.
  void note_last(CellMemo& memo, bool known) const {
    memo.origin_known = last_known && known;
    memo.has_origin = last_origin.has_value();
    memo.origin = last_origin.value_or(0);
    memo.origin_then_node = last_then_node;
  }

  // A test's reads are no origins: what the evaluator hands on inside it
  // is dropped, as its own test drops them.
  bool test(std::uint32_t at) {
    if (!track) return pred(at);
    ++testing;
    run::push_dropped_scratch();
    const bool holds = pred(at);
    (void)run::take_scratch();
    --testing;
    return holds;
  }

  Got op(std::uint32_t at, Value& scratch) {
    using K = RowCondition::OpKind;
    const RowCondition::Op& o = layout.ops()[at];
    switch (o.kind) {
      case K::Literal: return {Yield::One, o.literal};
      case K::Cell: {
        const Got g = cell(o.a);
        if (track && testing == 0) {
          const CellMemo& memo = cells[o.a];
          if (!memo.origin_known) {
            open = true;
            return {Yield::Open, nullptr};
          }
          if (memo.has_origin) run::touch_node(memo.origin);
          if (memo.origin_then_node) run::touch_node(node);
        }
        return g;
      }
      case K::Parens: {
        const bool holds = test(o.a);
        scratch = Value::of_bool(holds);
        return {open ? Yield::Open : Yield::One, &scratch};
      }
      case K::Cond: {
        const bool holds = test(o.a);
        if (open) return {Yield::Open, nullptr};
        return op(holds ? o.b : o.c, scratch);
      }
      case K::Coalesce: {
        const Got left = op(o.a, scratch);
        if (left.yield == Yield::Open) return left;
        if (left.yield == Yield::One && !left.value->is_null()) return left;
        return op(o.b, scratch);
      }
      case K::Interp: {
        // Its origins are what its holes read, in order, as the evaluator
        // reads each hole as a comparison's side.
        std::string text;
        Value hole;
        for (const RowCondition::Part& part : layout.parts().subspan(o.first_part, o.part_count)) {
          if (part.text != nullptr) {
            text += *part.text;
            continue;
          }
          const Got g = op(part.hole, hole);
          if (g.yield == Yield::Open) return g;
          // A record or a list is written as '| json' writes it.
          const Value& v = g.yield == Yield::One ? *g.value : Value::null();
          if (v.is_record() || v.is_list()) {
            value::write_json(v, text);
          } else {
            value::write_text(v, text);
          }
        }
        scratch = Value::of_text(text);
        return {Yield::One, &scratch};
      }
      case K::Json: {
        // Its origins are what its operand read, where that gave a value.
        const Got g = op(o.a, scratch);
        if (g.yield == Yield::None && track && testing == 0) {
          open = true;
          return {Yield::Open, nullptr};
        }
        if (g.yield != Yield::One) return g;
        std::string text;
        value::write_json(*g.value, text);
        scratch = Value::of_text(text);
        return {Yield::One, &scratch};
      }
      case K::Arith: {
        // Both sides, left first, as the evaluator reads them; no value is Null.
        Value left_scratch;
        const Got l = op(o.a, left_scratch);
        if (l.yield == Yield::Open) {
          open = true;
          return l;
        }
        Value left = l.yield == Yield::One ? *l.value : Value::null();
        Value right_scratch;
        const Got r = op(o.b, right_scratch);
        if (r.yield == Yield::Open) {
          open = true;
          return r;
        }
        Value right = r.yield == Yield::One ? *r.value : Value::null();
        const auto unit_of = [this](std::string_view name) { return doc.unit(name); };
        scratch = combine_arith(static_cast<value::ArithOp>(o.c), std::move(left),
                                layout.ops()[o.a].kind == RowCondition::OpKind::Literal, std::move(right),
                                layout.ops()[o.b].kind == RowCondition::OpKind::Literal, UnitLookup(unit_of));
        return {Yield::One, &scratch};
      }
      case K::General: {
        std::vector<Value> many;
        eval_operand(doc, node, *o.source, scope, many);
        return kept(many, scratch);
      }
      case K::SideGeneral:
      case K::TruthGeneral: {
        Value single;
        std::vector<Value> many;
        const std::span<const Value> side =
            side_values(doc, node, *o.source, scope, single, many,
                        o.kind == K::TruthGeneral ? steps::NodeYield::Truth : steps::NodeYield::Content);
        if (side.size() != 1) return {side.empty() ? Yield::None : Yield::Open, nullptr};
        scratch = side.front();
        return {Yield::One, &scratch};
      }
    }
    return {Yield::Open, nullptr};
  }

  // Whether the JSON text of a value starts with a double quote, told from
  // its kind where the value is a scalar (only a text is written so).
  Yield quoted_json(std::uint32_t json_op, bool& quoted) {
    if (const RowCondition::Op& of = layout.ops()[layout.ops()[json_op].a]; of.kind == RowCondition::OpKind::Cell) {
      if (cell_text(of.a)) {
        quoted = true;
        return Yield::One;
      }
    }
    Value scratch;
    const Got g = op(layout.ops()[json_op].a, scratch);
    if (g.yield != Yield::One) return g.yield;
    const Value& v = *g.value;
    if (v.is_null() || v.is_bool() || v.is_int() || v.is_float() || v.is_text()) {
      quoted = v.is_text();
    } else {
      std::string text;
      value::write_json(v, text);
      quoted = text.starts_with('"');
    }
    return g.yield;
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
        Value scratch;
        const Got g = op(p.a, scratch);
        if (g.yield == Yield::Open) open = true;
        return g.yield == Yield::One && value::is_truthy(*g.value);
      }
      case K::Glob: {
        if (p.quote_test) {
          bool quoted = false;
          const Yield y = quoted_json(p.a, quoted);
          if (y == Yield::Open) open = true;
          return y == Yield::One && quoted == p.want;
        }
        if (p.exact && layout.ops()[p.a].kind == RowCondition::OpKind::Cell) {
          if (const std::optional<std::string_view> t = cell_text(layout.ops()[p.a].a)) {
            return (*t == p.exact_text) == p.want;
          }
        }
        Value scratch;
        const Got g = op(p.a, scratch);
        if (g.yield == Yield::Open) open = true;
        if (g.yield != Yield::One) return false;
        if (p.exact && g.value->is_text()) return (g.value->text() == p.exact_text) == p.want;
        return compare::pattern_matches(*p.segments, *g.value) == p.want;
      }
      case K::Compare: {
        if (p.exact && layout.ops()[p.a].kind == RowCondition::OpKind::Cell) {
          if (const std::optional<std::string_view> t = cell_text(layout.ops()[p.a].a)) {
            return (*t == p.exact_text) == (p.op == CompareOp::Eq);
          }
        }
        Value left_scratch;
        Value right_scratch;
        const Got l = op(p.a, left_scratch);
        if (l.yield == Yield::Open) {
          open = true;
          return false;
        }
        const Got r = op(p.b, right_scratch);
        if (r.yield == Yield::Open) {
          open = true;
          return false;
        }
        if (l.yield == Yield::None || r.yield == Yield::None) return false;
        if (const Value &a = *l.value, &b = *r.value; (a.is_int() || a.is_float()) && (b.is_int() || b.is_float())) {
          // Two numbers, by exact value as the comparison reads them.
          const std::partial_ordering c = value::compare_numbers(a, b);
          switch (p.op) {
            case CompareOp::Eq: return c == 0;
            case CompareOp::Ne: return c != 0;
            case CompareOp::Lt: return c < 0;
            case CompareOp::Le: return c <= 0;
            case CompareOp::Gt: return c > 0;
            case CompareOp::Ge: return c >= 0;
            default: break;
          }
        }
        if (p.exact) {
          // Against a text that reads as no number, a text holds by its
          // bytes and no other scalar is equal.
          const Value& v = *l.value;
          if (v.is_text()) return (v.text() == p.exact_text) == (p.op == CompareOp::Eq);
          if (v.is_null() || v.is_bool() || v.is_int() || v.is_float()) return p.op == CompareOp::Ne;
        }
        const auto unit_of = [this](std::string_view name) { return doc.unit(name); };
        return compare::operator_holds(*l.value, p.op, *r.value, UnitLookup(unit_of));
      }
      case K::Choose: {
        const bool holds = pred(p.a);
        if (open) return false;
        return pred(holds ? p.b : p.c);
      }
      case K::General: return eval_predicate(doc, node, *p.source, scope);
    }
    open = true;
    return false;
  }
};

// A scope the layout reads as the evaluator does: no members whose values
// a relative path would read, no group's pipe values, no comparison whose
// sides a capture search keeps.
inline bool laid_out_scope(const Scope& scope) {
  return member_capsae(scope).empty() && scope.group == nullptr &&
         (scope.captures == nullptr || scope.captures->computed == nullptr);
}

}  // namespace row

// Whether the condition holds for the candidate, through its layout; the
// evaluator decides a candidate the layout leaves open.
template <class Doc>
bool row_condition_holds(const Doc& doc, NodeId node, const RowCondition& layout, const Predicate& condition,
                         const Scope& scope) {
  if (!row::laid_out_scope(scope)) return eval_predicate(doc, node, condition, scope);
  row::CellMemos cells(layout.cells().size());
  row::Reader<Doc> reader{doc, node, scope, layout, cells};
  const bool holds = reader.pred(layout.root());
  if (!reader.open) return holds;
  return eval_predicate(doc, node, condition, scope);
}

// The values a laid-out operand yields for the candidate (`lay_out_value`),
// the evaluator's where the layout leaves the candidate open.
template <class Doc>
void row_values(const Doc& doc, NodeId node, const RowCondition& layout, const Operand& operand, const Scope& scope,
                std::vector<Value>& out) {
  if (row::laid_out_scope(scope)) {
    row::CellMemos cells(layout.cells().size());
    row::Reader<Doc> reader{doc, node, scope, layout, cells};
    Value scratch;
    const row::Got got = reader.op(layout.root(), scratch);
    if (!reader.open && got.yield != row::Yield::Open) {
      if (got.yield == row::Yield::One) out.push_back(*got.value);
      return;
    }
  }
  eval_operand(doc, node, operand, scope, out);
}

// The same, in a gathering the caller opened: the nodes the evaluator notes
// as the values' origins (what the branches taken read, not their tests)
// are noted there as it would note them. Where the layout leaves the
// candidate open, or cannot tell an origin, what it noted is dropped and
// the evaluator gives the values and their origins.
template <class Doc>
void row_values_noted(const Doc& doc, NodeId node, const RowCondition& layout, const Operand& operand,
                      const Scope& scope, std::vector<Value>& out) {
  if (row::laid_out_scope(scope)) {
    row::CellMemos cells(layout.cells().size());
    row::Reader<Doc> reader{doc, node, scope, layout, cells};
    reader.track = true;
    Value scratch;
    const row::Got got = reader.op(layout.root(), scratch);
    if (!reader.open && got.yield != row::Yield::Open) {
      if (got.yield == row::Yield::One) out.push_back(*got.value);
      return;
    }
    (void)run::take_scratch();
    run::push_scratch();
  }
  eval_operand(doc, node, operand, scope, out);
}

}  // namespace vesko::operand

namespace vesko::steps {

template <class Doc>
bool laid_out_condition_holds(const Doc& doc, NodeId node, const operand::RowCondition& layout,
                              const Predicate& condition, const CondScope& scope) {
  return operand::row_condition_holds(doc, node, layout, condition, scope);
}

}  // namespace vesko::steps
