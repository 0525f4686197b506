#pragma once
// `| (x) @| max_by(k) @| first` (or `min_by`), as the SQL translation writes
// MAX and MIN, with k the key that puts every text after every number
// (`(($_ | json) == "\""* ? "~${$_}" : $_)`): the three stages keep one row,
// the first whose key is the greatest (least), so that row alone need go
// through them. Each row's x is read through its layout
// (exec/operand/row_condition.hpp) and its key made as k makes it; the rows
// are then cut to that one, or to none when every key is Null, and the
// pipeline runs whole over what is left. A row for which x gives more than
// one value (the stage would spread it), a group capsa or an interrupt
// leaves the rows as they are.

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "ast/ast.hpp"
#include "error/interrupt.hpp"
#include "exec/commands/commands.hpp"
#include "exec/commands/keyed.hpp"
#include "exec/context/capsa.hpp"
#include "exec/operand/capsa_scope.hpp"
#include "exec/operand/operand.hpp"
#include "exec/operand/row_condition.hpp"
#include "value/value.hpp"

namespace vesko::correlate {

// The lead of the pipeline: the value read per row and which end it keeps.
struct ExtremeLead {
  const Operand* value = nullptr;
  bool least = false;
};

// The lead when the pipeline opens with the three stages; none otherwise.
std::optional<ExtremeLead> extreme_lead(const Query& query);

// The rows in turn, each weighed once: which is the one the stages keep.
template <class Doc>
class ExtremeSearch {
 public:
  ExtremeSearch(const ExtremeLead& lead, const Doc& doc)
      : lead_(lead), doc_(doc), layout_(operand::RowCondition::lay_out_value(*lead.value)) {}

  // False when the row leaves the search undecided (it would spread, it is
  // a group's, or the run is interrupted).
  bool weigh(const CapsaItem& c, std::uint64_t ordinal) {
    if (!c.members().empty() || interrupt::poll()) return false;
    values_.clear();
    // As the expression stage reads it: the row's capsa, its ordinal.
    const operand::CapsaScope in(c, ordinal, nullptr);
    if (layout_) {
      operand::row_values(doc_, c.node, *layout_, *lead_.value, in.scope, values_);
    } else {
      run::push_dropped_scratch();
      operand::eval_operand(doc_, c.node, *lead_.value, in.scope, values_);
      (void)run::take_scratch();
    }
    if (values_.size() > 1) return false;
    better_ = false;
    if (values_.empty() || values_.front().is_null()) return true;
    value::SortKey key = value::sort_key(commands::extreme_key(values_.front()), units_);
    if (best_) {
      const auto order = value::compare_sort_keys(key, *best_);
      if (lead_.least ? order >= 0 : order <= 0) return true;
    }
    best_ = std::move(key);
    better_ = true;
    return true;
  }
  // Whether the row weighed last is the first to hold the extreme so far.
  bool better() const { return better_; }

 private:
  const ExtremeLead& lead_;
  const Doc& doc_;
  std::shared_ptr<const operand::RowCondition> layout_;
  std::function<std::optional<UnitDef>(std::string_view)> unit_of_ = [this](std::string_view name) {
    return doc_.unit(name);
  };
  UnitLookup units_{unit_of_};
  std::optional<value::SortKey> best_;
  bool better_ = false;
  std::vector<Value> values_;
};

template <class Doc>
void keep_extreme_row(const ExtremeLead& lead, std::vector<CapsaItem>& rows, const Doc& doc) {
  if (rows.size() < 2) return;
  ExtremeSearch<Doc> search(lead, doc);
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!search.weigh(rows[i], i + 1)) return;
    if (search.better()) at = i;
  }
  std::vector<CapsaItem> kept;
  if (at) kept.push_back(std::move(rows[*at]));
  rows = std::move(kept);
}

// The same over one plain path's rows as the steps hand them over, only
// the one kept made into a capsa for good: none when the path's rows
// would be merged or carry a join's binding, or the search is left
// undecided (the path is then read again, whole).
template <class Doc>
std::optional<std::vector<CapsaItem>> extreme_path_row(const ExtremeLead& lead, const Branch& path, const Doc& doc,
                                                       NodeId served, const CapsaItem* enclosing, bool with_edges) {
  static const std::vector<steps::Mark> no_marks;
  static const std::vector<registers::Register> no_registers;
  if (enclosing != nullptr && !enclosing->joined().empty()) return std::nullopt;
  if (std::holds_alternative<PathStart::NodeIdExpr>(path.start.form) ||
      std::any_of(path.elements.begin(), path.elements.end(),
                  [](const PathElement& e) { return std::holds_alternative<vesko::Mark>(e.element); })) {
    return std::nullopt;
  }
  const std::vector<steps::Mark>& marks = enclosing ? enclosing->marks().view() : no_marks;
  const std::vector<registers::Register>& regs = enclosing ? enclosing->registers().view() : no_registers;
  const std::vector<NodeId> starts = steps::path_starts(doc, path.start, served, steps::CondScope{&marks, &regs});
  if (starts.size() > 1) return std::nullopt;
  ExtremeSearch<Doc> search(lead, doc);
  std::vector<CapsaItem> kept;
  std::uint64_t ordinal = 0;
  bool decided = true;
  const std::uint32_t part = run::current_part();
  for (NodeId start : starts) {
    steps::eval_steps_each(doc, path.elements, start, marks, regs, [&](steps::StepRow&& item) {
      if (!decided) return;
      CapsaItem row = commands::path_row(path, doc, enclosing, std::move(item), part);
      decided = search.weigh(row, ++ordinal);
      if (decided && search.better()) {
        kept.clear();
        kept.push_back(std::move(row));
      }
    }, with_edges, [](std::size_t) {});
  }
  if (!decided) return std::nullopt;
  return kept;
}

}  // namespace vesko::correlate
